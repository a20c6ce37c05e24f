/*
 * Reads an H.264 MP4 back through FFmpeg, giving its pictures one by one as images and its sound
 * as one block of stereo floats. Opening checks the size, duration and pixel format before the
 * scaler is built. Each picture is then pulled from the decoder, scaled into a new image and
 * stamped with its time from the stream's start. Sound goes through a second demuxer and decoder
 * on the same path, so the place reached in the pictures does not move. Failures come back as
 * false or null with a reason, while a plain end of the pictures leaves the reason untouched.
 */
#include "runtime/media/VideoFile.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/media/Mp4Writer.hpp"

namespace rt {
namespace {

// One demuxer and one decoder of one stream of the file, freed together.
struct Stream {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int index = -1;
  // Each of these calls accepts a pointer to null, so a stream whose open() stopped halfway is
  // released the same way.
  ~Stream() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
  }

  // Only the file itself is read: the path can never make FFmpeg open another protocol.
  bool open(const std::filesystem::path& file, AVMediaType type, std::string* error) {
    media::routeFfmpegLog();
    if (!pkt || !frame) return fail(error, "out of memory");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&fmt, file.c_str(), nullptr, &options);
    // FFmpeg hands back the options it did not use, so the dictionary is freed whether or not the
    // file opened.
    av_dict_free(&options);
    if (rc < 0) return fail(error, "cannot open " + file.string() + " (" + media::averr(rc) + ")");
    // The demuxer's name is a comma-separated list of the formats it reads, hence a search within
    // it and not a comparison.
    if (!std::strstr(fmt->iformat->name, "mp4")) return fail(error, std::string("not an MP4 but ") + fmt->iformat->name);
    if (avformat_find_stream_info(fmt, nullptr) < 0) return fail(error, "unreadable streams");
    index = av_find_best_stream(fmt, type, -1, -1, nullptr, 0);
    if (index < 0) return fail(error, type == AVMEDIA_TYPE_VIDEO ? "no picture stream" : "no sound stream");
    const AVCodecParameters* par = fmt->streams[index]->codecpar;
    if (type == AVMEDIA_TYPE_VIDEO && par->codec_id != AV_CODEC_ID_H264) return fail(error, "pictures not H.264");
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return fail(error, "no decoder");
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, par) < 0) return fail(error, "decoder does not open");
    dec->thread_count = 1;  // the reader runs on a thread of its own already
    if (avcodec_open2(dec, codec, nullptr) < 0) return fail(error, "decoder does not open");
    return true;
  }

  // The next decoded frame of the stream; false at its end or on damage.
  bool nextFrame(std::string* error) {
    // A packet may yield no frame or several, so the decoder is emptied first and fed only when it
    // asks for more.
    for (;;) {
      int rc = avcodec_receive_frame(dec, frame);
      if (rc == 0) return true;
      // The reason stays unset here: that is how callers tell the end of the stream from damage.
      if (rc == AVERROR_EOF) return false;
      if (rc != AVERROR(EAGAIN)) return fail(error, "damaged data (" + media::averr(rc) + ")");
      rc = av_read_frame(fmt, pkt);
      if (rc == AVERROR_EOF) {
        // A null packet starts draining: the decoder gives out the frames it still holds for
        // reordering, then reports its own end.
        avcodec_send_packet(dec, nullptr);
        continue;
      }
      if (rc < 0) return fail(error, "unreadable data (" + media::averr(rc) + ")");
      // Packets of the file's other streams are read past, not decoded.
      int sent = pkt->stream_index == index ? avcodec_send_packet(dec, pkt) : 0;
      av_packet_unref(pkt);
      if (sent < 0 && sent != AVERROR(EAGAIN)) return fail(error, "damaged data (" + media::averr(sent) + ")");
    }
  }

  // Time from the stream's own start, in milliseconds. With a time base of 1/15360, a start of
  // 1024 and a pts of 1536, the 512 ticks become 33,333 microseconds, so 33.333.
  double ms(std::int64_t pts) const {
    const AVStream* st = fmt->streams[index];
    std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    // Whole microseconds, so that a picture due at a tick is not a rounding error after it.
    return static_cast<double>(av_rescale_q(pts - start, st->time_base, AVRational{1, 1000000})) / 1000.0;
  }

  static bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }
};

}  // namespace

struct VideoFile::Impl {
  std::filesystem::path file;
  Stream video;
  // Built once in open() for one source size, pixel format and output size, then used for each
  // picture.
  SwsContext* sws = nullptr;
  ~Impl() { sws_freeContext(sws); }
};

VideoFile::VideoFile(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
VideoFile::~VideoFile() = default;

std::unique_ptr<VideoFile> VideoFile::open(const std::filesystem::path& file, int width, int height, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->file = file;
  Stream& v = impl->video;
  if (!v.open(file, AVMEDIA_TYPE_VIDEO, error)) return nullptr;
  const AVCodecParameters* par = v.fmt->streams[v.index]->codecpar;
  auto refuse = [&](const std::string& why) -> std::unique_ptr<VideoFile> {
    if (error) *error = why;
    return nullptr;
  };
  if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide) {
    return refuse("pictures of " + std::to_string(par->width) + " x " + std::to_string(par->height));
  }
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return refuse("no size to show it at");
  // The smaller ratio keeps the whole picture inside the box: 1920 x 1080 into 640 x 480 gives 1/3
  // and so 640 x 360. Smaller pictures are enlarged. The floor of 2 keeps a very thin picture from
  // rounding to a side of 0.
  double fit = std::min(static_cast<double>(width) / par->width, static_cast<double>(height) / par->height);
  width = std::max(2, static_cast<int>(std::lround(par->width * fit)));
  height = std::max(2, static_cast<int>(std::lround(par->height * fit)));
  // FFmpeg counts this duration in microseconds, so 2,500,000 becomes 2500 ms. An unknown duration
  // becomes 0 and is refused below.
  double durationMs = v.fmt->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(v.fmt->duration) * 1000.0 / AV_TIME_BASE;
  if (durationMs <= 0 || durationMs > kMaxSeconds * 1000) return refuse("a video of " + std::to_string(durationMs) + " ms");
  // A file cut short may leave the pictures' format unknown; swscale aborts on that, so it is asked first.
  auto source = static_cast<AVPixelFormat>(par->format);
  if (source == AV_PIX_FMT_NONE || !sws_isSupportedInput(source)) return refuse("pictures of an unreadable format");
  // BGRA is the byte order of Cairo's 32-bit pixels on a little-endian machine, so the scaler can
  // write straight into an image's surface.
  impl->sws = sws_getContext(par->width, par->height, source, width, height,
                             AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!impl->sws) return refuse("no converter for its pictures");
  AVRational rate = v.fmt->streams[v.index]->avg_frame_rate;
  std::unique_ptr<VideoFile> f(new VideoFile(std::move(impl)));
  f->_durationMs = durationMs;
  // An unknown average rate comes as a zero numerator or denominator; 20 then stands in, which
  // also avoids dividing by zero.
  f->_fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 20;
  f->_width = width;
  f->_height = height;
  return f;
}

bool VideoFile::next(Frame& out, std::string* error) {
  Stream& v = _impl->video;
  if (!v.nextFrame(error)) return false;
  if (v.frame->width != v.dec->width || v.frame->height != v.dec->height || v.frame->format != v.dec->pix_fmt) {
    av_frame_unref(v.frame);
    if (error) *error = "pictures change size midway";
    return false;
  }
  // A new image for each picture, so the caller can keep several at once without one overwriting
  // another.
  auto image = std::make_shared<Image>(_width, _height, false);
  cairo_surface_t* s = image->surface();
  // Cairo wants a flush before its pixels are touched directly and a dirty mark afterwards.
  cairo_surface_flush(s);
  std::uint8_t* dst[1] = {cairo_image_surface_get_data(s)};
  int stride[1] = {cairo_image_surface_get_stride(s)};
  sws_scale(_impl->sws, v.frame->data, v.frame->linesize, 0, v.frame->height, dst, stride);
  image->markDirty();
  // The decoder's best estimate comes first, as a frame's own pts may be missing.
  out.ms = v.ms(v.frame->best_effort_timestamp == AV_NOPTS_VALUE ? v.frame->pts : v.frame->best_effort_timestamp);
  out.image = std::move(image);
  av_frame_unref(v.frame);
  return true;
}

bool VideoFile::rewind() {
  Stream& v = _impl->video;
  // Seeking backward lands on a key frame at or before the start, from which decoding can begin.
  if (av_seek_frame(v.fmt, v.index, v.fmt->streams[v.index]->start_time == AV_NOPTS_VALUE ? 0 : v.fmt->streams[v.index]->start_time,
                    AVSEEK_FLAG_BACKWARD) < 0) {
    return false;
  }
  // Drops frames held from the old position and ends draining; without it a decoder that had
  // reached its end would go on reporting the end.
  avcodec_flush_buffers(v.dec);
  return true;
}

std::shared_ptr<Sound> VideoFile::readSound(std::string* error) {
  Stream a;
  if (!a.open(_impl->file, AVMEDIA_TYPE_AUDIO, error)) return nullptr;
  if (a.dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // The count is read before the layout is cleared, since clearing resets it. A bare count of 2
    // then becomes ordinary stereo, which gives the resampler a known channel order.
    int n = a.dec->ch_layout.nb_channels;
    av_channel_layout_uninit(&a.dec->ch_layout);
    av_channel_layout_default(&a.dec->ch_layout, n);
  }
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, kSampleRate, &a.dec->ch_layout, a.dec->sample_fmt,
                          a.dec->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    if (error) *error = "resampler does not open";
    return nullptr;
  }
  // Counts single floats, two to a sample frame, with one second to spare: a limit of 60 seconds
  // would give 61 x 44,100 x 2 = 5,380,200.
  const std::size_t maxSamples = static_cast<std::size_t>((kMaxSeconds + 1) * kSampleRate) * 2;
  const int inChannels = a.dec->ch_layout.nb_channels, inRate = a.dec->sample_rate, inFormat = a.dec->sample_fmt;
  std::vector<float> out;
  std::string why;
  // Appends one frame's sound to out; a null frame drains what the resampler still holds. The
  // resampler is set up for one input format, so a frame in another is refused before its bytes
  // are misread.
  auto convert = [&](const AVFrame* f) {
    if (f && (f->ch_layout.nb_channels != inChannels || f->sample_rate != inRate || f->format != inFormat)) {
      why = "sound changes format midway";
      return false;
    }
    // An upper bound, so out is grown to it and then cut to what came: with room for 960 and 941
    // received, 1,920 floats are added and 38 removed.
    int room = swr_get_out_samples(swr, f ? f->nb_samples : 0);
    if (room <= 0) return true;
    std::size_t at = out.size();
    if (at + static_cast<std::size_t>(room) * 2 > maxSamples) {
      why = "sound longer than the video may be";
      return false;
    }
    out.resize(at + static_cast<std::size_t>(room) * 2);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
    int got = swr_convert(swr, &dst, room, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr, f ? f->nb_samples : 0);
    if (got < 0) {
      why = "resampling failed";
      return false;
    }
    out.resize(at + static_cast<std::size_t>(got) * 2);
    return true;
  };
  bool ok = true;
  while (ok && a.nextFrame(&why)) {
    ok = convert(a.frame);
    av_frame_unref(a.frame);
  }
  // The loop also stops on damage, which only a filled why reveals. The resampler's tail is
  // fetched only after a proper end.
  ok = ok && why.empty() && convert(nullptr);
  swr_free(&swr);
  if (!ok) {
    if (error) *error = why;
    return nullptr;
  }
  return Sound::fromInterleaved(std::move(out), 2);
}

}  // namespace rt
