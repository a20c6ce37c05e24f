/*
 * Encodes pictures and sound as they arrive and interleaves their packets into one MP4. After a
 * successful open(), addPicture(), repeatFrame() and addAudio() push frames through State::send(),
 * which at once drains the packets the encoder has ready into the muxer. Both streams keep time by
 * counting, pictures in one and samples per channel in the other, so the caller sets the timing by
 * how much of each it adds. finish() flushes what the encoders hold back and completes the file;
 * State's destructor frees everything on any path.
 */
#include "runtime/media/Mp4Writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "runtime/core/Log.hpp"
#include "runtime/media/YuvConverter.hpp"

namespace rt::media {

// The callback is global to the process, hence the once_flag: later calls, from any thread, change
// nothing.
void routeFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_callback([](void* avcl, int level, const char* fmt, va_list args) {
      // FFmpeg's levels grow with verbosity, so a higher number is a less serious message.
      if (level > AV_LOG_ERROR) return;
      char line[1024];
      int prefix = 1;
      av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      rt::log("FFmpeg:", text);
    });
  });
}

int videoBitRateFor(int width, int height, int fps) {
  constexpr double kBitsPerPixel = 1'000'000.0 / (1280.0 * 720.0 * 20.0);
  double rate = kBitsPerPixel * std::max(width, 0) * std::max(height, 0) * std::max(fps, 0);
  return static_cast<int>(std::clamp(rate, 1'000'000.0, 16'000'000.0));
}

// Has to be kept in step with open() by hand: a codec option changed in one place and not the
// other makes the two encode differently.
std::string ffmpegOutputOptions(const Mp4Settings& set) {
  return "-vf scale=out_color_matrix=bt709:out_range=tv -c:v libx264 -preset " + std::string(set.preset) +
         " -b:v " + std::to_string(set.videoBitRate) + " -g " + std::to_string(set.keyFrameInterval) +
         " -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"
         " -c:a aac -aac_coder " + set.aacCoder + " -b:a " + std::to_string(set.audioBitRate) + " -movflags +faststart";
}

std::string averr(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Owns every FFmpeg object of one recording. The pointers start null and FFmpeg's free functions
// accept null, so an open() that stopped half way is cleaned up by the same destructor.
struct Mp4Writer::State {
  Mp4Settings set;
  AVFormatContext* oc = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVFrame* vframe = nullptr;  // the last picture, held for repeats
  AVFrame* aframe = nullptr;
  AVPacket* pkt = nullptr;
  // The next picture's number, in units of one frame (time base 1/fps).
  std::int64_t videoPts = 0;
  // The next audio frame's start, in samples per channel (time base 1/44100).
  std::int64_t audioPts = 0;
  bool haveFrame = false;
  bool headerWritten = false;
  std::vector<std::vector<float>> pendingAudio;  // one plane per channel, less than one AAC frame

  ~State() {
    // x264 keeps frames in its threads until it is flushed, and closing it with frames still in
    // flight (a cancelled or failed recording) loses them.
    discardDelayed(venc);
    // Comes after the flush above, which still needs the packet and the open encoder.
    av_frame_free(&vframe);
    av_frame_free(&aframe);
    av_packet_free(&pkt);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    if (oc) {
      // The file is still open here when neither finish() nor abort() closed it.
      if (oc->pb) avio_closep(&oc->pb);
      avformat_free_context(oc);
    }
  }

  void discardDelayed(AVCodecContext* enc) {
    // A null frame tells the encoder that no more input comes. After a completed finish() the
    // encoder has been flushed already, the send fails and there is nothing to discard.
    if (!enc || !avcodec_is_open(enc) || !pkt || avcodec_send_frame(enc, nullptr) < 0) return;
    while (avcodec_receive_packet(enc, pkt) >= 0) av_packet_unref(pkt);
  }

  // Returns false so that callers can report and leave in one statement; code 0 means there is no
  // FFmpeg error to add to the text.
  bool fail(std::string* error, const std::string& what, int code) {
    if (error) *error = what + (code ? " (" + averr(code) + ")" : "");
    return false;
  }

  // Moves every packet the encoder has ready into the file.
  bool drain(AVCodecContext* enc, AVStream* st, std::string* error) {
    for (;;) {
      int rc = avcodec_receive_packet(enc, pkt);
      // EAGAIN means the encoder wants more input, EOF that it is flushed; both are the normal end
      // of draining.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return fail(error, "encoding failed", rc);
      // The muxer may choose another time base for the stream when the header is written, so times
      // counted in the encoder's units are converted for each packet.
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      // Takes over the packet's data and leaves pkt blank, ready for the next round.
      rc = av_interleaved_write_frame(oc, pkt);
      if (rc < 0) return fail(error, "cannot write the video file", rc);
      // Output is buffered, so a failed write, such as on a full disk, may show in the I/O context
      // and not in the call's result.
      if (oc->pb->error < 0) return fail(error, "cannot write the video file", oc->pb->error);
    }
  }

  // A null frame starts the flush, after which drain() runs until the encoder reports its end.
  bool send(AVCodecContext* enc, AVStream* st, AVFrame* f, std::string* error) {
    int rc = avcodec_send_frame(enc, f);
    if (rc < 0) return fail(error, "encoding failed", rc);
    return drain(enc, st, error);
  }

  // Takes `samples` from the front of every plane, each of which must hold at least that many.
  bool sendAudioFrame(int samples, std::string* error) {
    // The encoder may still hold a reference to the previous frame's buffer; writing into it would
    // change sound that is not yet encoded.
    int rc = av_frame_make_writable(aframe);
    if (rc < 0) return fail(error, "out of memory", rc);
    aframe->nb_samples = samples;
    for (int c = 0; c < set.channels; ++c) {
      std::copy_n(pendingAudio[c].begin(), samples, reinterpret_cast<float*>(aframe->data[c]));
      pendingAudio[c].erase(pendingAudio[c].begin(), pendingAudio[c].begin() + samples);
    }
    aframe->pts = audioPts;
    audioPts += samples;
    return send(aenc, ast, aframe, error);
  }
};

Mp4Writer::Mp4Writer() : _s(std::make_unique<State>()) {}
Mp4Writer::~Mp4Writer() = default;

bool Mp4Writer::open(const std::string& path, const Mp4Settings& settings, std::string* error) {
  routeFfmpegLog();
  State& s = *_s;
  s.set = settings;
  // 4:2:0 stores colour at half the width and height, so odd sizes do not fit.
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2) {
    return s.fail(error, "the video size must be positive and even", 0);
  }
  int rc = avformat_alloc_output_context2(&s.oc, nullptr, "mp4", path.c_str());
  if (rc < 0) return s.fail(error, "no MP4 muxer", rc);

  const AVCodec* vcodec = avcodec_find_encoder_by_name("libx264");
  if (!vcodec) return s.fail(error, "no H.264 encoder", 0);
  s.venc = avcodec_alloc_context3(vcodec);
  s.venc->width = settings.width;
  s.venc->height = settings.height;
  s.venc->time_base = AVRational{1, settings.fps};
  s.venc->framerate = AVRational{settings.fps, 1};
  s.venc->pix_fmt = AV_PIX_FMT_YUV420P;
  // BT.709 in limited range, as YuvConverter makes it, and marked so players show the colours as drawn.
  s.venc->colorspace = AVCOL_SPC_BT709;
  s.venc->color_primaries = AVCOL_PRI_BT709;
  s.venc->color_trc = AVCOL_TRC_BT709;
  s.venc->color_range = AVCOL_RANGE_MPEG;
  s.venc->bit_rate = settings.videoBitRate;
  s.venc->gop_size = settings.keyFrameInterval;
  // MP4 keeps the codec headers once in the file's header, not in the stream; the encoder must
  // know this before it is opened.
  if (s.oc->oformat->flags & AVFMT_GLOBALHEADER) s.venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // As many threads as the machine gives, as the command line has it.
  s.venc->thread_count = 0;
  // Encoder options work only if set before avcodec_open2().
  av_opt_set(s.venc->priv_data, "preset", settings.preset, 0);
  if ((rc = avcodec_open2(s.venc, vcodec, nullptr)) < 0) return s.fail(error, "the H.264 encoder does not open", rc);

  const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!acodec) return s.fail(error, "no AAC encoder", 0);
  s.aenc = avcodec_alloc_context3(acodec);
  s.aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  s.aenc->sample_rate = 44100;
  av_channel_layout_default(&s.aenc->ch_layout, settings.channels);
  s.aenc->bit_rate = settings.audioBitRate;
  s.aenc->time_base = AVRational{1, 44100};
  if (s.oc->oformat->flags & AVFMT_GLOBALHEADER) s.aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(s.aenc->priv_data, "aac_coder", settings.aacCoder, 0);
  if ((rc = avcodec_open2(s.aenc, acodec, nullptr)) < 0) return s.fail(error, "the AAC encoder does not open", rc);

  s.vst = avformat_new_stream(s.oc, nullptr);
  s.ast = avformat_new_stream(s.oc, nullptr);
  if (!s.vst || !s.ast) return s.fail(error, "out of memory", 0);
  // Copied after the encoders are open, since opening fills in the extradata that the MP4 header
  // needs.
  avcodec_parameters_from_context(s.vst->codecpar, s.venc);
  avcodec_parameters_from_context(s.ast->codecpar, s.aenc);
  s.vst->time_base = s.venc->time_base;
  s.vst->avg_frame_rate = s.venc->framerate;
  s.ast->time_base = s.aenc->time_base;

  s.vframe = av_frame_alloc();
  s.aframe = av_frame_alloc();
  s.pkt = av_packet_alloc();
  if (!s.vframe || !s.aframe || !s.pkt) return s.fail(error, "out of memory", 0);
  s.aframe->format = AV_SAMPLE_FMT_FLTP;
  s.aframe->sample_rate = 44100;
  // The AAC encoder sets frame_size when it opens; av_frame_get_buffer() below sizes the planes
  // from this, the format and the channel layout.
  s.aframe->nb_samples = s.aenc->frame_size;
  av_channel_layout_copy(&s.aframe->ch_layout, &s.aenc->ch_layout);
  if ((rc = av_frame_get_buffer(s.aframe, 0)) < 0) return s.fail(error, "out of memory", rc);
  s.pendingAudio.assign(static_cast<std::size_t>(settings.channels), {});

  if ((rc = avio_open(&s.oc->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return s.fail(error, "cannot create " + path, rc);
  AVDictionary* opts = nullptr;
  // Has the trailer step move the index to the front, which rewrites the file's data at the end of
  // the recording.
  av_dict_set(&opts, "movflags", "+faststart", 0);
  rc = avformat_write_header(s.oc, &opts);
  av_dict_free(&opts);
  if (rc < 0) return s.fail(error, "cannot write the video file", rc);
  s.headerWritten = true;
  return true;
}

bool Mp4Writer::addPicture(const YuvPicture& picture, std::string* error) {
  State& s = *_s;
  const AVFrame* f = picture.frame;
  if (f->width != s.set.width || f->height != s.set.height || f->format != AV_PIX_FMT_YUV420P) {
    return s.fail(error, "a picture of another size or form than the video", 0);
  }
  // Drops the hold on the previous picture, then takes a reference to the new one's buffers. The
  // caller's frame keeps its own fields, so the pts set in repeatFrame() does not reach it.
  av_frame_unref(s.vframe);
  if (int rc = av_frame_ref(s.vframe, f); rc < 0) return s.fail(error, "out of memory", rc);
  s.haveFrame = true;
  return repeatFrame(error);
}

bool Mp4Writer::repeatFrame(std::string* error) {
  State& s = *_s;
  if (!s.haveFrame) return s.fail(error, "no frame to repeat", 0);
  s.vframe->pts = s.videoPts++;
  return s.send(s.venc, s.vst, s.vframe, error);
}

// Splits interleaved samples into planes: with two channels, plane 0 takes items 0, 2, 4 and plane
// 1 takes 1, 3, 5. Each call starts again at channel 0, so a block must hold whole sample groups.
bool Mp4Writer::addAudio(std::span<const float> samples, std::string* error) {
  State& s = *_s;
  const auto ch = static_cast<std::size_t>(s.set.channels);
  for (std::size_t c = 0; c < ch; ++c) {
    auto& plane = s.pendingAudio[c];
    plane.reserve(plane.size() + samples.size() / ch);
    for (std::size_t i = c; i < samples.size(); i += ch) plane.push_back(samples[i]);
  }
  // The AAC encoder wants full frames, 1024 samples per channel, until the last. Adding 2205 per
  // channel to empty planes sends two frames and leaves 157 for the next call.
  while (static_cast<int>(s.pendingAudio[0].size()) >= s.aenc->frame_size) {
    if (!s.sendAudioFrame(s.aenc->frame_size, error)) return false;
  }
  return true;
}

bool Mp4Writer::finish(std::string* error) {
  State& s = *_s;
  // The rest is shorter than a frame, which the encoder accepts only as its last input, so it goes
  // just before the flush.
  if (!s.pendingAudio[0].empty() && !s.sendAudioFrame(static_cast<int>(s.pendingAudio[0].size()), error)) return false;
  if (!s.send(s.venc, s.vst, nullptr, error) || !s.send(s.aenc, s.ast, nullptr, error)) return false;
  // Both encoders have to be drained by now, as no packet can follow the trailer.
  int rc = av_write_trailer(s.oc);
  if (rc < 0) return s.fail(error, "cannot complete the video file", rc);
  if (s.oc->pb->error < 0) return s.fail(error, "cannot write the video file", s.oc->pb->error);
  // Closing writes out what is still buffered, so its result counts towards success too.
  rc = avio_closep(&s.oc->pb);
  if (rc < 0) return s.fail(error, "cannot close the video file", rc);
  return true;
}

void Mp4Writer::abort() {
  if (_s->oc && _s->oc->pb) avio_closep(&_s->oc->pb);
}

// Counts pictures handed to the encoder, repeats included; some may still be waiting inside it.
std::int64_t Mp4Writer::framesWritten() const { return _s->videoPts; }

}  // namespace rt::media
