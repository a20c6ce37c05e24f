#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/abstract/ISoundHelper.hpp"
#include "runtime/core/Events.hpp"
#include "runtime/core/Image.hpp"
#include "runtime/core/Loop.hpp"
#include "runtime/display/Node.hpp"
#include "runtime/media/AppServices.hpp"
#include "runtime/media/VideoEncoder.hpp"

namespace rt {
class Stage;
}
class StageManager;

// The app's one user of the video-capture encoder: prepares the song, films the stage while it
// plays and writes the MP4 into the app's storage.
class VideoConvertionHelper {
 public:
  using Callback = std::function<void()>;
  using PathCallback = std::function<void(const std::string&)>;

  // Frame by frame, the stage is filmed at half its size; in real time the encoder films it whole.
  static constexpr double VIDEO_SCALE = 0.5;
  static constexpr int VIDEO_FPS = 20;
  static constexpr const char* VIDEO_PATH = "videos/video.mp4";
  // How long after the end of filming "encoded" may take before the recording counts as failed:
  // generous, as a slow phone takes seconds to finish a song-long video.
  static constexpr double ENCODE_TIMEOUT_MS = 30000;
  // How long a gallery may take to answer a save before it counts as failed.
  static constexpr double GALLERY_TIMEOUT_MS = 30000;

  // Films with the encoder and mixer of the app's services; stops filming when the stage goes to the
  // background. realtime, asked as each filming is set up: films as it plays (the audio mixed live),
  // else frame by frame.
  VideoConvertionHelper(rt::ContainerPtr container, rt::AppServices& services, StageManager& stageManager,
                        std::function<bool()> realtime);
  ~VideoConvertionHelper();

  // The video of a stage as it stands (turned for filming), or of the landscape design area without one.
  static rt::VideoFormat videoFormat(const rt::Stage* stage, bool realtime);

  // Films the given family's song: what it sings and the video's format are fixed as filming is set up.
  // onAudioReadyCallback comes from the loop once the song's pieces are ready, never inside init.
  void init(const Family& family, int totalFrames, Callback onAudioReadyCallback, Callback onHandAnimCallback,
            Callback onZoomAnimCallback, Callback onRepeatAnimCallback, Callback onStartCallback,
            Callback onFinishCallback, Callback onEncodeCallback, Callback onFailCallback = {});
  void recordVideo();
  void saveVideoToFile(PathCallback onSaveCallback);
  // On every platform with a gallery; onSaveCallback once the gallery has the video, onFailCallback
  // when it refuses it or does not answer in time. A new request replaces the callbacks of the last.
  void saveVideoToGallery(Callback onSaveCallback, Callback onFailCallback = {});
  // Where the last gallery save put the video, where the gallery is a folder; empty elsewhere.
  std::filesystem::path galleryFile() const;

  int frameIndex() const { return _frameIndex; }
  bool isRealtime() const { return _isRealtime; }
  // Video frames handed to the encoder in the current recording, copies included.
  long framesAdded() const { return _framesAdded; }
  // How late, on the video's clock, the song's latest signal came against its piece's place on the
  // sound track: what the signal starts catches up by this much, so the picture keeps to the sound.
  double songLateMs() const;

 private:
  void onStatus(const std::string& code);
  void onEnterFrame();
  void onAudioFinish();
  void endCapture();
  void stopFrames();
  void onStageActivationChanged();
  void fail(const std::string& why);
  void galleryFailed(const std::string& why);
  // The player for the way of filming, made anew when that has changed.
  void usePlayer(bool realtime);

  rt::ContainerPtr _container;
  rt::VideoEncoder* _encoder;
  rt::AudioMixer& _mixer;
  StageManager& _stageManager;
  std::function<bool()> _realtimeNow;
  std::unique_ptr<ISoundHelper> _player;
  bool _isRealtime = false;
  bool _isInitialized = false;
  // From recordVideo until "encoded" or a failure.
  bool _isBusy = false;
  int _frameIndex = 0;
  int _totalFrames = 0;
  rt::VideoFormat _format;
  Callback _onAudioReadyCallback, _onStartCallback, _onFinishCallback, _onEncodeCallback, _onFailCallback;
  Callback _onSaveCallback, _onGalleryFailCallback;
  bool _isSavingToGallery = false;
  rt::Timer _galleryWatchdog;

  // Frame-by-frame mode.
  // The stage's revision the last frame drawn shows.
  std::optional<std::uint64_t> _drawnRevision;
  rt::Matrix _drawMatrix;
  double _recordStartTime = 0;
  long _framesAdded = 0;

  rt::Listeners _listeners;
  rt::ListenerId _frameListener = 0;
  rt::Timer _encodeWatchdog;
  rt::Timer _failReport;
  rt::Timer _audioReadyReport;
};
