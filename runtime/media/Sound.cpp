/*
 * Makes immutable Sound objects from MP3 bytes, float samples or recorded voice bytes, and starts
 * and ends their playback. An MP3 goes from memory through FFmpeg's demuxer, decoder and resampler
 * into one vector of 44,100 Hz floats, which is then checked against the length limit and the
 * file's declared duration. Input that is refused gives a null pointer and a log line, not an
 * exception. Playback hands a SoundChannel to the current output; the channel's playing flag
 * decides whether a stop or the natural end takes effect, whichever comes first.
 */
#include "runtime/media/Sound.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <bit>
#include <cstring>

#include "runtime/core/Log.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/media/Mp3Tags.hpp"
#include "runtime/media/Mp4Writer.hpp"

namespace rt {
namespace {

// Lets FFmpeg read a block of memory like a file. It borrows the bytes, and pos stays within 0 and
// bytes.size(), so the subtraction in read cannot wrap.
struct ByteReader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* r = static_cast<ByteReader*>(opaque);
    std::size_t n = std::min(static_cast<std::size_t>(size), r->bytes.size() - r->pos);
    // The end is reported as an error code, since FFmpeg does not take a read of 0 bytes as the
    // end.
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, r->bytes.data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* r = static_cast<ByteReader*>(opaque);
    auto size = static_cast<std::int64_t>(r->bytes.size());
    // A query for the total size, which must leave the position alone.
    if (whence & AVSEEK_SIZE) return size;
    // The mask drops FFmpeg's extra flag bits, such as AVSEEK_FORCE, and leaves the plain SEEK_
    // value.
    std::int64_t base = (whence & 3) == SEEK_CUR ? static_cast<std::int64_t>(r->pos) : (whence & 3) == SEEK_END ? size : 0;
    std::int64_t to = base + offset;
    // Seeking exactly to the end is allowed; the next read then reports the end.
    if (to < 0 || to > size) return AVERROR(EINVAL);
    r->pos = static_cast<std::size_t>(to);
    return to;
  }
};

// Owns every FFmpeg object of one decode, so each early return frees them.
struct Decode {
  ByteReader reader;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();

  // The input is closed before its AVIOContext goes, because with custom I/O closing does not free
  // that context.
  ~Decode() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    swr_free(&swr);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    // FFmpeg may have replaced the buffer it was given, so the context's current pointer is freed,
    // not the first one; avio_context_free leaves the buffer to its caller.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

std::string averr(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// Returns null so that callers can refuse in one return statement. The reason is logged even when
// the caller passes no error string.
std::shared_ptr<Sound> refuse(std::string* error, const std::string& why) {
  rt::log("Sound refused:", why);
  if (error) *error = why;
  return nullptr;
}

std::string tooLongReason() { return "MP3 longer than " + std::to_string(static_cast<int>(Sound::kMaxSeconds)) + " s"; }

}  // namespace

std::shared_ptr<Sound> Sound::fromMp3(std::span<const std::uint8_t> bytes, std::string* error) {
  media::routeFfmpegLog();
  if (bytes.empty()) return refuse(error, "no MP3 data");
  media::Mp3Audio audio = media::mp3AudioOf(bytes);
  if (!audio.refusal.empty()) return refuse(error, audio.refusal);
  if (audio.frames.empty()) return refuse(error, "MP3 holds no sound");
  Decode d;
  // The reader only points at these bytes, so audio is declared before d and outlives it.
  d.reader.bytes = audio.frames;
  constexpr int kIoBuffer = 16384;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
  d.io = avio_alloc_context(buffer, kIoBuffer, 0, &d.reader, &ByteReader::read, nullptr, &ByteReader::seek);
  d.fmt = avformat_alloc_context();
  if (!buffer || !d.io || !d.fmt || !d.pkt || !d.frame) return refuse(error, "out of memory");
  d.fmt->pb = d.io;
  d.fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure this frees the format context and nulls d.fmt, which the destructor accepts.
  if (int rc = avformat_open_input(&d.fmt, nullptr, nullptr, nullptr); rc < 0) {
    return refuse(error, "not a sound file (" + averr(rc) + ")");
  }
  // FFmpeg probes the content and would open other formats too, so the one it found is checked.
  if (std::strcmp(d.fmt->iformat->name, "mp3") != 0) return refuse(error, std::string("not MP3 but ") + d.fmt->iformat->name);
  if (avformat_find_stream_info(d.fmt, nullptr) < 0) return refuse(error, "unreadable MP3 stream");
  int index = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return refuse(error, "no audio stream");
  AVStream* st = d.fmt->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return refuse(error, "no decoder");
  d.dec = avcodec_alloc_context3(codec);
  if (!d.dec || avcodec_parameters_to_context(d.dec, st->codecpar) < 0 || avcodec_open2(d.dec, codec, nullptr) < 0) {
    return refuse(error, "decoder does not open");
  }
  if (d.dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    // The count is read first, because uninit clears the layout.
    int n = d.dec->ch_layout.nb_channels;
    av_channel_layout_uninit(&d.dec->ch_layout);
    av_channel_layout_default(&d.dec->ch_layout, n);
  }
  // Sources with more than two channels are mixed down to stereo by the resampler.
  const int channels = d.dec->ch_layout.nb_channels >= 2 ? 2 : 1;
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, channels);
  if (swr_alloc_set_opts2(&d.swr, &outLayout, AV_SAMPLE_FMT_FLT, kSampleRate, &d.dec->ch_layout, d.dec->sample_fmt,
                          d.dec->sample_rate, 0, nullptr) < 0 ||
      swr_init(d.swr) < 0) {
    return refuse(error, "resampler does not open");
  }

  std::vector<float> out;
  // Counts floats, not frames: 200 s at 44,100 Hz is 8,820,000 for mono and 17,640,000 for stereo.
  const std::size_t maxSamples = static_cast<std::size_t>(kMaxSeconds * kSampleRate) * static_cast<std::size_t>(channels);
  bool tooLong = false, formatChanged = false;
  // The resampler reads as many planes as it was opened with: a damaged frame header that turns
  // stereo into mono midway would have it read a plane that is not there.
  const int inChannels = d.dec->ch_layout.nb_channels, inRate = d.dec->sample_rate;
  const int inFormat = d.dec->sample_fmt;
  // Resamples one decoded frame onto the end of out; a null frame fetches what the resampler still
  // holds. False means failure, with tooLong or formatChanged set where one of them is the cause.
  auto convert = [&](const AVFrame* f) -> bool {
    if (f && (f->ch_layout.nb_channels != inChannels || f->sample_rate != inRate || f->format != inFormat)) {
      formatChanged = true;
      return false;
    }
    // An upper bound that includes samples buffered from earlier frames; out grows by it and is
    // cut back to the real count after converting.
    int room = swr_get_out_samples(d.swr, f ? f->nb_samples : 0);
    if (room <= 0) return true;
    std::size_t at = out.size();
    if (at + static_cast<std::size_t>(room) * channels > maxSamples + kSampleRate * channels) {
      tooLong = true;  // refused before it fills memory; a second of slack for the resampler's tail
      return false;
    }
    out.resize(at + static_cast<std::size_t>(room) * channels);
    // Taken after the resize, which may move the vector's memory. Packed output needs just this
    // one plane pointer.
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
    int got = swr_convert(d.swr, &dst, room, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
                          f ? f->nb_samples : 0);
    if (got < 0) return false;
    out.resize(at + static_cast<std::size_t>(got) * channels);
    return true;
  };
  // Takes every frame the decoder has ready. Needing more input and having reached the end both
  // count as success.
  auto drain = [&]() -> int {
    for (;;) {
      int rc = avcodec_receive_frame(d.dec, d.frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return rc;
      bool ok = convert(d.frame);
      av_frame_unref(d.frame);
      if (!ok) return AVERROR(EINVAL);
    }
  };
  // The flags come first, since after a failed convert the code is just a general EINVAL.
  auto failure = [&](int code) {
    if (tooLong) return tooLongReason();
    if (formatChanged) return std::string("damaged MP3 data (its channels or rate change midway)");
    return "damaged MP3 data (" + averr(code) + ")";
  };
  int rc = 0;
  while ((rc = av_read_frame(d.fmt, d.pkt)) >= 0) {
    // Packets of other streams are skipped. The drain after each packet leaves the decoder ready
    // to take the next one.
    int sent = d.pkt->stream_index == index ? avcodec_send_packet(d.dec, d.pkt) : 0;
    av_packet_unref(d.pkt);
    if (sent < 0) return refuse(error, "damaged MP3 data (" + averr(sent) + ")");
    if (int e = drain(); e < 0) return refuse(error, failure(e));
  }
  if (rc != AVERROR_EOF) return refuse(error, "unreadable MP3 data (" + averr(rc) + ")");
  // A null packet makes the decoder give up its delayed frames; these must go through the
  // resampler before its own tail is fetched below.
  avcodec_send_packet(d.dec, nullptr);
  if (int e = drain(); e < 0) return refuse(error, failure(e));
  if (!convert(nullptr)) return refuse(error, tooLong ? tooLongReason() : "resampling failed");
  if (out.empty()) return refuse(error, "MP3 holds no sound");
  // The exact limit, without the second of slack that convert allows.
  if (out.size() > maxSamples) return refuse(error, tooLongReason());

  // A file whose header counts its frames tells a cut-off copy from a whole one. The count includes
  // the encoder's delay and padding, which the decoder drops: up to two frames, and a frame lasts
  // 72 ms at 8 kHz.
  if (d.fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE && d.fmt->duration != AV_NOPTS_VALUE) {
    double declaredMs = static_cast<double>(d.fmt->duration) * 1000.0 / AV_TIME_BASE;
    double decodedMs = static_cast<double>(out.size() / channels) * 1000.0 / kSampleRate;
    double frameMs = d.dec->frame_size > 0 && d.dec->sample_rate > 0 ? 1000.0 * d.dec->frame_size / d.dec->sample_rate : 0;
    // At 44,100 Hz a frame of 1152 samples lasts about 26 ms, so the slack is about 178 ms: of a
    // declared 10,000 ms, 9,800 decoded is refused and 9,850 passes.
    if (decodedMs + 100 + 3 * frameMs < declaredMs) return refuse(error, "truncated MP3 data");
  }
  return std::shared_ptr<Sound>(new Sound(std::move(out), channels));
}

std::shared_ptr<Sound> Sound::fromSamples(std::vector<float> mono) { return std::shared_ptr<Sound>(new Sound(std::move(mono), 1)); }

std::shared_ptr<Sound> Sound::fromInterleaved(std::vector<float> samples, int channels) {
  if (channels != 1 && channels != 2) return refuse(nullptr, "a sound has one or two channels");
  if (samples.size() % static_cast<std::size_t>(channels) != 0) return refuse(nullptr, "samples do not fill whole frames");
  return std::shared_ptr<Sound>(new Sound(std::move(samples), channels));
}

// Empty input passes the length check and gives a sound with no frames.
std::shared_ptr<Sound> Sound::fromVoiceBytes(std::span<const std::uint8_t> bytes, std::string* error) {
  if (bytes.size() % 4 != 0) {
    return refuse(error, "voice buffer of " + std::to_string(bytes.size()) + " bytes is not whole 4-byte samples");
  }
  std::vector<float> mono(bytes.size() / 4);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    const std::uint8_t* b = bytes.data() + 4 * i;
    // Assembled by shifts, so the machine's byte order does not matter: 3F 80 00 00 becomes
    // 0x3F800000, which is 1.0.
    auto bits = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    mono[i] = std::bit_cast<float>(bits);
  }
  return fromSamples(std::move(mono));
}

// The channel shares ownership of the sound, so the caller may drop its own pointer while it
// plays.
std::shared_ptr<SoundChannel> Sound::play(double volume) const {
  auto ch = std::make_shared<SoundChannel>(shared_from_this(), static_cast<float>(volume));
  ch->_playing = true;
  if (frames() == 0) {
    // Completes after play() has returned, so a listener added to the result still hears it.
    rt::post([ch] { ch->completeOnLoop(); });
    return ch;
  }
  auto out = audio::output();
  // Set before start, so that stop can reach the output as soon as playback begins; the channel
  // holds it weakly and does not keep it alive.
  ch->_output = out;
  out->start(ch);
  return ch;
}

void SoundChannel::stop() {
  if (!_playing) return;
  // Cleared first, so a completion already waiting on the loop finds it false and dispatches
  // nothing.
  _playing = false;
  // The lock yields null for an empty sound, which was never given an output, and for an output
  // that has gone.
  if (auto out = _output.lock()) out->stop(*this);
}

void SoundChannel::completeOnLoop() {
  if (!_playing) return;
  // Cleared before dispatching, so listeners see the channel as ended and a stop from one of them
  // does nothing.
  _playing = false;
  dispatch("soundComplete");
}

}  // namespace rt
