/*
 * Drives the video encoder through whole recordings and judges the result from outside, by
 * decoding the finished MP4 with ffmpeg and measuring its frames and sound. Most tests follow one
 * path: start, feed frames and audio or let the loop capture them, finish, then wait for the
 * "encoded" status before reading the bytes, because encoding may end after finish returns. Status
 * codes pile up in order over a test's whole life, so later checks count on what earlier calls
 * reported. The other tests cover refused calls, failed writes, deactivation, gallery saves, a
 * slow backend and the remains of a killed process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <deque>
#include <set>
#include <cstdlib>

#include "MediaTestSupport.hpp"
#include "runtime/core/AppLife.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/media/AudioMixer.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/media/EmulatedEncoder.hpp"
#include "runtime/media/RecordingLeftovers.hpp"

using namespace mediatest;

namespace {
constexpr std::uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

// Members are destroyed in reverse order, so the statuses go before the encoder they listen to,
// and the encoder before the app life, folder and loop it works with. The constructor body runs
// once all of them exist, and the destructor body before any of them goes.
struct Rig {
  Rig() {
    rt::audio::useHeadlessOutput();
    encoder.setWorkDir(dir / "work");
  }
  ~Rig() { rt::audio::resetOutput(); }
  // The stream is a temporary, so it is flushed and closed at the end of its statement, and ffmpeg
  // can read the whole file as soon as the path is returned. A second call with the same name
  // replaces the file.
  fs::path saved(const std::string& name) {
    fs::path p = dir / name;
    auto bytes = encoder.videoBytes();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // With the error code passed in, a work folder that does not exist gives an empty range, so it
  // counts as 0 instead of throwing.
  std::size_t filesInWorkDir() const {
    std::size_t n = 0;
    std::error_code ec;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir / "work", ec)) ++n;
    return n;
  }
  rt::Loop loop;
  TempDir dir;
  rt::AppLife life;
  rt::VideoEncoder encoder{life};
  Statuses statuses{encoder};
};

// The picture a test shows, lent as a host lends its stage.
struct Shown : rt::FrameSource {
  explicit Shown(rt::ImagePtr first) : image(std::move(first)) {}
  int width() const override { return image->width(); }
  int height() const override { return image->height(); }
  const rt::Image& picture() override { return *image; }
  // Tests swap this pointer to change the picture. It must not be null, since the size and the
  // pixels are both read through it.
  rt::ImagePtr image;
};

// The time of the first frame from `fromFrame` on that is bright.
double firstBright(const std::vector<int>& frames, std::size_t fromFrame) {
  // The frame index is turned into seconds at 20 fps, so frame 40 gives 2.0; -1 means that no
  // frame from there on is brighter than 128.
  for (std::size_t i = fromFrame; i < frames.size(); ++i) {
    if (frames[i] > 128) return static_cast<double>(i) / 20;
  }
  return -1;
}

// Checks the container's facts against the number of frames fed: 60 frames must be counted one by
// one and last 3.0 s, give or take one frame. A failed ASSERT leaves only this helper, so the
// calling test carries on after it.
void expectH264AacAt20Fps(const fs::path& file, int width, int height, int frames) {
  // Decoding to the null output reads every packet and writes nothing; -xerror turns a decoding
  // error into a failed exit, which ffmpeg could otherwise pass over.
  EXPECT_TRUE(run("ffmpeg -v error -xerror -i " + quote(file) + " -f null -")) << "the whole file decodes cleanly";
  auto info = probe(file);
  const auto* v = stream(info, "video");
  const auto* a = stream(info, "audio");
  ASSERT_TRUE(v && a) << info.dump();
  EXPECT_EQ(v->value("codec_name", ""), "h264");
  EXPECT_EQ(v->value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(v->value("width", 0), width);
  EXPECT_EQ(v->value("height", 0), height);
  EXPECT_EQ(v->value("r_frame_rate", ""), "20/1");
  EXPECT_EQ(v->value("nb_read_frames", ""), std::to_string(frames));
  EXPECT_EQ(a->value("codec_name", ""), "aac");
  EXPECT_EQ(a->value("channels", 0), 2);
  EXPECT_EQ(a->value("sample_rate", ""), "44100");
  EXPECT_NEAR(seconds(info["format"], "duration"), frames / 20.0, 0.05);
}
}  // namespace

TEST(VideoEncoder, FrameByFrameMakesAnMp4WithSoundAndPictureInStep) {
  Rig rig;
  auto& enc = rig.encoder;
  enc.load();
  EXPECT_EQ(rig.statuses.codes, (std::vector<std::string>{"ready"})) << "on the desktop, inside the call";
  enc.start({160, 90, 20}, "audioStereo", false);
  EXPECT_EQ(rig.statuses.codes, (std::vector<std::string>{"ready", "started"}));
  EXPECT_TRUE(enc.isRecording());
  // 3 s: a tone on the left from 0.5 s, one on the right from 1.0 s over it, and at 2.00 s a click
  // together with the picture turning white. Frames as pixels, then as repeats (which move the video
  // time on as frames do), then as an image held for its last second.
  for (int f = 0; f < 20; ++f) {
    // Audio lands at the video time reached so far: ten frames at 20 fps put this tone at 0.5 s.
    if (f == 10) enc.addAudio(toneOn(0, 440, 1.0));
    enc.addVideoFrame(solidFrame(160, 90, kBlack));
  }
  enc.addAudio(toneOn(1, 660, 0.8));
  // Twenty repeats take the count from 20 to 40 frames, so the click added next and the white
  // frame after it both fall at 40 / 20 = 2.0 s.
  enc.repeatVideoFrame(20);
  enc.addAudio(click());
  rt::Image white(160, 90, false, kWhite);
  enc.addVideoFrame(white);
  // One white frame and 19 repeats bring the total to 60, the 3 s checked below.
  enc.repeatVideoFrame(19);
  enc.finish();
  EXPECT_FALSE(enc.isRecording());
  ASSERT_TRUE(rig.statuses.waitFor("encoded"));

  fs::path file = rig.saved("video.mp4");
  expectH264AacAt20Fps((file), 160, 90, 60);
  auto bytes = enc.videoBytes();
  std::string head(bytes.begin(), bytes.begin() + std::min<std::ptrdiff_t>(4096, static_cast<std::ptrdiff_t>(bytes.size())));
  std::string all(bytes.begin(), bytes.end());
  EXPECT_NE(head.find("moov"), std::string::npos) << "the index is at the front";
  // The index before the media data lets a player start before it has the whole file. The first
  // search looks at 4096 bytes, this one compares positions in the whole file.
  EXPECT_LT(all.find("moov"), all.find("mdat"));

  auto audio = decodeAudio(file);
  // The factor 2 counts both channels: 2 x 44100 x 2.9 s is 255780 samples, a little under the
  // full 3 s.
  ASSERT_GE(audio.size(), 2u * 44100 * 29 / 10);
  EXPECT_LT(rms(audio, 0.0, 0.45, 0) + rms(audio, 0.0, 0.45, 1), 0.01) << "silence before the first piece";
  EXPECT_GT(rms(audio, 0.6, 0.9, 0), 0.2);
  // The right tone is not due until 1.0 s, so sound here would mean the channels had leaked into
  // each other or been mixed down.
  EXPECT_LT(rms(audio, 0.6, 0.9, 1), 0.02);
  EXPECT_GT(rms(audio, 1.1, 1.4, 0), 0.2) << "overlapping pieces are both heard";
  EXPECT_GT(rms(audio, 1.1, 1.4, 1), 0.2);
  double clickAt = firstLoud(audio, 1.9, 0.6);
  EXPECT_NEAR(clickAt, 2.0, 0.05);
  // The tolerance leaves no room for a neighbouring frame: the first bright one must be exactly
  // frame 40.
  EXPECT_NEAR(firstBright(frameBrightness(file), 0), 2.0, 1e-9);
}

// Frames drawn into the encoder's own images are filmed as drawn with no copy, and the images come
// back for later frames, so a recording needs only as many as its queue holds; one the caller still
// holds is copied as it is handed over, so drawing into it afterwards changes nothing filmed.
TEST(VideoEncoder, FramesDrawnIntoTheEncodersImagesAreFilmedAsDrawn) {
  Rig rig;
  auto& enc = rig.encoder;
  EXPECT_EQ(enc.frameToDraw(), nullptr) << "not recording";
  enc.start({64, 36, 20}, "audioStereo", false);
  // Raw pointers, so that the set does not keep the images in use; a shared pointer here would
  // count as a holder and force copies.
  std::set<const rt::Image*> images;
  std::vector<int> drawn;
  for (int f = 0; f < 40; ++f) {
    rt::ImagePtr frame = enc.frameToDraw();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width(), 64);
    images.insert(frame.get());
    // Even frames fall from 215 to 25 while odd ones rise from 45 to 235, so neighbours mostly
    // differ widely and a swapped or overwritten frame shows. The ramps cross in the middle, where
    // frames 17 and 18 are both 125.
    int level = f % 2 ? 40 + 5 * f : 215 - 5 * f;
    drawn.push_back(level);
    // The multiplication copies the level into red, green and blue: 215 is 0xD7 and gives
    // 0xFFD7D7D7.
    frame->fill(0xFF000000u | std::uint32_t(level) * 0x010101u);
    // Moving gives up the test's last hold on the image, which is what allows it to be filmed
    // without a copy.
    enc.addDrawnFrame(std::move(frame));
  }
  rt::ImagePtr held = enc.frameToDraw();
  held->fill(kWhite);
  // Passed without a move, so the test still holds it. The black fill that follows must not reach
  // the video, hence the 255 expected for this frame.
  enc.addDrawnFrame(held);
  held->fill(kBlack);
  drawn.push_back(255);
  enc.finish();
  ASSERT_TRUE(rig.statuses.waitFor("encoded"));
  EXPECT_LE(images.size(), rt::VideoEncoder::kQueueFrames + 2);
  std::vector<int> filmed = frameBrightness(rig.saved("video.mp4"));
  ASSERT_EQ(filmed.size(), drawn.size());
  // The margin of 6 allows for lossy compression and the conversion between RGB and YUV.
  for (std::size_t f = 0; f < drawn.size(); ++f) EXPECT_NEAR(filmed[f], drawn[f], 6) << "frame " << f;
}

TEST(VideoEncoder, RealTimeUnderTheVirtualClockStaysInStepFor90Seconds) {
  Rig rig;
  auto& enc = rig.encoder;
  // The loop's frame rate equals the video's, so the frame handler below captures one picture per
  // video frame.
  rig.loop.setFrameRate(20);
  auto dark = std::make_shared<rt::Image>(160, 90, false, kBlack);
  auto bright = std::make_shared<rt::Image>(160, 90, false, kWhite);
  Shown shown(bright);
  enc.setFrameSource(&shown);
  rt::AudioMixer mixer;
  mixer.bind(enc);
  mixer.registerSound("click", click());
  EXPECT_EQ(mixer.playSound("unknown"), nullptr);

  enc.load();
  enc.start({160, 90, 20});
  ASSERT_TRUE(enc.isRecording());
  // As the song player does: the opening starts, then the capture.
  auto opening = mixer.playSound("click");
  ASSERT_TRUE(opening);
  mixer.startCaptureWithoutMicrophone();
  rig.loop.setFrameHandler([&] { enc.captureFrame(); });

  // The click at 0 is the opening already started above, so it gets no timer to play it, just one
  // that turns the picture dark.
  const std::vector<double> clicks{0, 7300, 33660, 61020, 89010};
  std::deque<rt::Timer> timers;  // started in place: they never move
  for (double t : clicks) {
    if (t > 0) {
      timers.emplace_back().start(t, false, [&] {
        shown.image = bright;
        mixer.playSound("click");
      });
    }
    // The picture goes dark half a second after a click, so the next click is again a change from
    // dark to bright that firstBright can find.
    timers.emplace_back().start(t + 500, false, [&] { shown.image = dark; });
  }
  rig.loop.advance(90000);
  mixer.stopCapture();
  enc.finish();
  ASSERT_TRUE(rig.statuses.waitFor("encoded"));

  fs::path file = rig.saved("realtime.mp4");
  // 90 s at 20 fps is 1800 steps, and the count takes in the frames at both ends.
  expectH264AacAt20Fps((file), 160, 90, 1801);
  auto audio = decodeAudio(file);
  auto frames = frameBrightness(file);
  for (double t : clicks) {
    SCOPED_TRACE("click at " + std::to_string(t) + " ms");
    // The search begins 200 ms early, while the picture is still dark from the previous click, and
    // is held at 0 for the first one.
    double from = std::max(0.0, t / 1000 - 0.2);
    double heard = firstLoud(audio, from, 0.6);
    double seen = firstBright(frames, static_cast<std::size_t>(from * 20));
    EXPECT_NEAR(heard, t / 1000, 0.002) << "the mix follows the loop's clock";
    // A click may fall between two frames: the one at 33.66 s is first seen in frame 674, at 33.70
    // s, 40 ms late and still within one frame of 50 ms.
    EXPECT_LE(std::fabs(heard - seen), 0.05 + 1e-9) << "picture and sound within one frame";
  }
}

// Real time films the source only at the video's size: a stage of another size is refused at the
// start, and one turned while filming is not filmed (nor fed to the converter at the wrong size).
TEST(VideoEncoder, RealTimeFilmsOnlyPicturesOfTheVideosSize) {
  Rig rig;
  auto& enc = rig.encoder;
  rt::LogCapture log;
  enc.start({160, 90, 20});
  EXPECT_EQ(rig.statuses.codes.back(), "error") << "no source wired";
  Shown shown(std::make_shared<rt::Image>(160, 90, false, kWhite));
  enc.setFrameSource(&shown);
  enc.start({90, 160, 20});
  EXPECT_EQ(rig.statuses.codes.back(), "error");
  EXPECT_TRUE(log.contains("start refused: the stage is 160 x 90, the video 90 x 160"));

  enc.start({160, 90, 20});
  ASSERT_EQ(rig.statuses.codes.back(), "started");
  for (int f = 0; f < 10; ++f) {
    // The stage turns before the sixth capture, so frames 0 to 4 are filmed and the remaining five
    // captures are refused.
    if (f == 5) shown.image = std::make_shared<rt::Image>(90, 160, false, kBlack);
    enc.captureFrame();
    rig.loop.advance(50);
  }
  EXPECT_TRUE(log.contains("capture refused: the stage is 90 x 160, the video 160 x 90"));
  enc.finish();
  ASSERT_TRUE(rig.statuses.waitFor("encoded"));
  auto frames = frameBrightness(rig.saved("turned.mp4"));
  // A refused capture adds no frame at all, not even a repeat of the last good one.
  ASSERT_EQ(frames.size(), 5u) << "the five frames before the turn";
  for (int b : frames) EXPECT_GT(b, 128);
}

TEST(VideoEncoder, TwoRecordingsInARowEachMakeACompleteFile) {
  Rig rig;
  auto& enc = rig.encoder;
  // The size asked for, the frames fed, and the size expected in the file: 61 x 35 is rounded down
  // to 60 x 34.
  struct Take {
    int width, height, frames, encodedWidth, encodedHeight;
  };
  // Odd sizes become even: H.264 in 4:2:0 needs them.
  const Take takes[] = {{96, 54, 20, 96, 54}, {61, 35, 40, 60, 34}};
  int n = 0;
  for (const Take& t : takes) {
    ++n;
    enc.load();
    enc.start({t.width, t.height, 20}, "audioStereo", false);
    ASSERT_TRUE(enc.isRecording());
    for (int f = 0; f < t.frames; ++f) {
      if (f % 10 == 0) enc.addAudio(click());
      // Frames come at the size asked for, odd or not; fitting them to the even size is left to
      // the encoder.
      enc.addVideoFrame(solidFrame(t.width, t.height, f % 2 ? kWhite : kBlack));
    }
    enc.finish();
    // Statuses pile up over both takes, so the second wait asks for two "encoded"; asking for one
    // would be met at once by the first take.
    ASSERT_TRUE(rig.statuses.waitFor("encoded", static_cast<std::size_t>(n)));
    expectH264AacAt20Fps((rig.saved("take.mp4")), t.encodedWidth, t.encodedHeight, t.frames);
    EXPECT_EQ(rig.filesInWorkDir(), 1u) << "only the last finished video is kept";
  }
  EXPECT_EQ(rig.statuses.count("error"), 0u);
}

TEST(VideoEncoder, BadCallsAreRefusedAndTheRecordingGoesOn) {
  Rig rig;
  auto& enc = rig.encoder;
  rt::LogCapture log;
  enc.finish();
  EXPECT_EQ(rig.statuses.codes, (std::vector<std::string>{"error"})) << "finish without start";
  // An empty size, a width of 1 that rounding down to even would bring to 0, and the rates 0 and
  // 61.
  for (rt::VideoFormat bad : {rt::VideoFormat{0, 0, 20}, rt::VideoFormat{1, 36, 20}, rt::VideoFormat{64, 36, 0},
                              rt::VideoFormat{64, 36, 61}}) {
    enc.start(bad, "audioStereo", false);
    EXPECT_EQ(rig.statuses.codes.back(), "error") << bad.width << " x " << bad.height << " at " << bad.fps;
    EXPECT_FALSE(enc.isRecording());
  }
  enc.start({64, 36, 20}, "audioSurround", false);
  EXPECT_EQ(rig.statuses.codes.back(), "error");
  enc.addVideoFrame(solidFrame(64, 36, kBlack));
  EXPECT_TRUE(log.contains("frame refused: not recording"));
  enc.repeatVideoFrame(3);
  EXPECT_TRUE(log.contains("repeat refused: not recording"));

  enc.start({64, 36, 20}, "audioStereo", false);
  ASSERT_EQ(rig.statuses.codes.back(), "started");
  enc.start({64, 36, 20}, "audioStereo", false);
  EXPECT_EQ(rig.statuses.codes.back(), "error") << "a second start";
  EXPECT_TRUE(enc.isRecording());
  enc.repeatVideoFrame(5);
  EXPECT_TRUE(log.contains("repeat refused: no frame yet"));
  for (int f = 0; f < 20; ++f) enc.addVideoFrame(solidFrame(64, 36, kBlack));
  enc.addVideoFrame(solidFrame(64, 35, kBlack));
  enc.addVideoFrame({});
  EXPECT_TRUE(log.contains("pixels refused: the video is 64 x 36"));
  // 36 x 64 has as many pixels as 64 x 36, 2304, so a count could not tell them apart; the image's
  // own width and height do.
  enc.addVideoFrame(rt::Image(36, 64, false, kBlack));
  EXPECT_TRUE(log.contains("frame of 36 x 64 refused: the video is 64 x 36"));
  // Zero and negative repeats must neither move the time on nor report an error; the 20 frames and
  // the error count below prove both.
  enc.repeatVideoFrame(0);
  enc.repeatVideoFrame(-3);
  // This recording was started frame by frame, so a real-time capture does not belong in it.
  enc.captureFrame();
  EXPECT_TRUE(log.contains("capture refused"));
  enc.finish();
  ASSERT_TRUE(rig.statuses.waitFor("encoded"));
  expectH264AacAt20Fps((rig.saved("v.mp4")), 64, 36, 20);
  // One from finish without start, four from the bad formats, one from the unknown audio mode and
  // one from the second start. Refused frames, repeats and captures go to the log and raise no
  // status.
  EXPECT_EQ(rig.statuses.count("error"), 7u) << "each refusal said once";

  // Nothing filmed: no video to offer, and nothing left in the work folder.
  enc.start({64, 36, 20}, "audioStereo", false);
  enc.finish();
  EXPECT_EQ(rig.statuses.codes.back(), "error");
  // The one file is the finished video of the recording before.
  EXPECT_EQ(rig.filesInWorkDir(), 1u);
}

TEST(VideoEncoder, WriteFailuresReportErrorAndLeaveNoFile) {
  Rig rig;
  auto& enc = rig.encoder;
  rt::LogCapture log;
  {
    // A plain file stands where the work folder's parent should be, so the folder cannot be
    // created.
    std::ofstream(rig.dir / "plain-file") << "x";
    rt::VideoEncoder blocked(rig.life);
    Statuses st(blocked);
    blocked.setWorkDir(rig.dir / "plain-file" / "work");
    blocked.start({64, 36, 20}, "audioStereo", false);
    EXPECT_EQ(st.codes, (std::vector<std::string>{"error"})) << "a folder that cannot be made";
    EXPECT_FALSE(blocked.isRecording());
  }

  // A full disk: the file may not grow past 40 kB.
  std::signal(SIGXFSZ, SIG_IGN);
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error instead, as it does on a full disk.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered, so the process may raise it again afterwards without special
  // rights. It holds for every file the process writes, so it must be put back.
  rlimit small = old;
  small.rlim_cur = 40000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  enc.start({160, 90, 20}, "audioStereo", false);
  std::vector<std::uint32_t> noise(160 * 90);
  std::uint32_t x = 12345;
  for (int f = 0; f < 60; ++f) {
    // Noise from a simple generator hardly compresses, so 60 frames outgrow the 40 kB. The shift
    // keeps the better-mixed high 24 bits as the colour, and the alpha is set on top.
    for (auto& p : noise) p = 0xFF000000 | ((x = x * 1664525 + 1013904223) >> 8);
    enc.addVideoFrame(noise);
  }
  enc.finish();
  // The error and the removal of the file may come in either order, so both are awaited.
  bool cleaned = rig.loop.runUntil([&] { return rig.statuses.count("error") > 0 && rig.filesInWorkDir() == 0; }, 30000);
  // Runs the loop a little longer, so that a second error would have arrived before the count
  // below.
  rig.loop.runUntil([] { return false; }, 200);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_TRUE(cleaned) << "no half-written file stays";
  EXPECT_EQ(rig.statuses.count("error"), 1u);
  EXPECT_EQ(rig.statuses.count("encoded"), 0u);
  EXPECT_TRUE(enc.videoBytes().empty());
  EXPECT_TRUE(log.contains("VideoEncoder:"));
}

TEST(VideoEncoder, DeactivationFinishesARunningRecording) {
  Rig rig;
  auto& enc = rig.encoder;
  enc.start({64, 36, 20}, "audioStereo", false);
  for (int f = 0; f < 10; ++f) enc.addVideoFrame(solidFrame(64, 36, kBlack));
  rig.life.setActive(false);
  // The recording is over as soon as the call returns, though its file is ready only later.
  EXPECT_FALSE(enc.isRecording());
  bool encoded = rig.statuses.waitFor("encoded");
  rig.life.setActive(true);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(rig.statuses.codes, (std::vector<std::string>{"started", "encoded", "stopped"}));
  expectH264AacAt20Fps((rig.saved("v.mp4")), 64, 36, 10);

  // Without a recording, the app's life changes say nothing.
  rig.life.setActive(false);
  rig.life.setActive(true);
  EXPECT_EQ(rig.statuses.codes.size(), 3u);
}

TEST(VideoEncoder, GallerySavesNeverOverwrite) {
  Rig rig;
  auto& enc = rig.encoder;
  fs::path videos = rig.dir / "Videos";
  ::setenv("XDG_VIDEOS_DIR", videos.c_str(), 1);
  enc.saveToGallery();
  rig.loop.runPending();
  EXPECT_EQ(rig.statuses.codes, (std::vector<std::string>{"error"})) << "no video yet";

  enc.start({64, 36, 20}, "audioStereo", false);
  for (int f = 0; f < 10; ++f) enc.addVideoFrame(solidFrame(64, 36, kWhite));
  enc.finish();
  ASSERT_TRUE(rig.statuses.waitFor("encoded"));
  enc.saveToGallery();
  // Two saves with no turn of the loop between them, so their names must differ even when asked
  // for at the same moment.
  enc.saveToGallery();
  rig.loop.runPending();
  ::unsetenv("XDG_VIDEOS_DIR");
  EXPECT_EQ(rig.statuses.count("gallery_saved"), 2u);
  std::vector<fs::path> saved;
  // Without an error code this throws if the folder is missing. The test does not create it, so
  // saving has to.
  for (auto& e : fs::directory_iterator(videos)) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 2u) << "a new file per save, no temporary left";
  for (const auto& p : saved) {
    EXPECT_EQ(p.extension(), ".mp4");
    EXPECT_EQ(rt::files::readFile(p), enc.videoBytes());
  }
}

TEST(VideoEncoder, AnEmulatedPhoneAnswersLoadLater) {
  // The second pass is the control: the same steps with the default backend, which answers inside
  // load.
  for (bool phone : {true, false}) {
    SCOPED_TRACE(phone ? "an emulated phone" : "the encoder in the process");
    auto emulated = std::make_shared<rt::EmulatedDevice>();
    emulated->encoderLoadMs = 150;
    Rig rig;
    if (phone) rig.encoder.setBackend(std::make_shared<rt::EmulatedEncoder>(emulated));
    rig.encoder.load();
    EXPECT_EQ(rig.statuses.count("ready"), phone ? 0u : 1u) << "the encoder in the process is ready at once";
    // 149 ms and then 2 more bracket the 150 ms delay: not ready just before it, ready exactly
    // once just after.
    rig.loop.advance(149);
    EXPECT_EQ(rig.statuses.count("ready"), phone ? 0u : 1u);
    rig.loop.advance(2);
    EXPECT_EQ(rig.statuses.count("ready"), 1u);
  }
}

// A recording killed with SIGKILL leaves its .mp4.part behind; the next run removes it, and only
// what no running process is writing.
TEST(VideoEncoder, WhatAKilledRecordingLeftIsRemovedNextTime) {
  TempDir temp;
  auto partsUnder = [&] {
    int n = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(temp.path, ec)) n += e.path().extension() == ".part";
    return n;
  };
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the text getenv pointed to.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", temp.path.c_str(), 1);
  // The child inherits the changed TMPDIR and sets no work folder, so its recording goes into a
  // folder under the test's own.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rt::Loop loop;
    rt::audio::useHeadlessOutput();
    rt::AppLife life;
    rt::VideoEncoder encoder(life);
    encoder.load();
    encoder.start({64, 64, 20}, "audioStereo", false);
    std::vector<std::uint32_t> frame(64 * 64, kWhite);
    // Does not return, so the child cannot run on into the rest of the tests; it ends by the
    // parent's kill.
    for (;;) encoder.addVideoFrame(frame);
  }
  oldTmp ? ::setenv("TMPDIR", savedTmp.c_str(), 1) : ::unsetenv("TMPDIR");
  // Polls for up to about 30 s until the child has opened its file, since a kill before that would
  // leave nothing to clean up.
  for (int i = 0; i < 30000 && partsUnder() == 0; ++i) ::usleep(1000);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child has been waited for by now, so its process id no longer stands for a process, not
  // even a finished one.
  ASSERT_EQ(partsUnder(), 1) << "the killed recording is left as it was";

  // A folder a running process writes into, by its name and by its recordings' names.
  fs::create_directories(temp / ("quillaby-video-" + std::to_string(::getpid()) + "-abcdef"));
  // This folder's name holds no process id; what must keep it is the running process's id in the
  // name of the recording inside.
  fs::create_directories(temp / "quillaby-video-A1b2C3");
  std::ofstream(temp / "quillaby-video-A1b2C3" / ("recording-" + std::to_string(::getpid()) + "-1.mp4.part")) << "x";
  fs::create_directories(temp / "something-else");

  rt::LogCapture log;
  rt::media::removeRecordingLeftovers(temp.path);
  EXPECT_TRUE(log.contains("removed what an earlier run left"));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(temp.path)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order. Sorted, the name with the process id comes first,
  // since digits come before capital letters.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"quillaby-video-" + std::to_string(::getpid()) + "-abcdef",
                                            "quillaby-video-A1b2C3", "something-else"}));
}
