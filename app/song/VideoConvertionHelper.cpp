#include "app/song/VideoConvertionHelper.hpp"

#include <cmath>

#include "app/manager/AppSizeManager.hpp"
#include "app/manager/StageManager.hpp"
#include "runtime/core/Files.hpp"
#include "runtime/core/Log.hpp"
#include "runtime/display/Stage.hpp"
#include "runtime/media/VideoEncoder.hpp"
#include "app/song/SoundMixHelper.hpp"
#include "app/song/SoundPlayHelper.hpp"

VideoConvertionHelper::VideoConvertionHelper(rt::ContainerPtr container, rt::AppServices& services,
                                             StageManager& stageManager, std::function<bool()> realtime)
    : _container(std::move(container)),
      _encoder(&services.encoder),
      _mixer(services.mixer),
      _stageManager(stageManager),
      _realtimeNow(std::move(realtime)) {
  usePlayer(_realtimeNow());
}

void VideoConvertionHelper::usePlayer(bool realtime) {
  if (_player && realtime == _isRealtime) return;
  _isRealtime = realtime;
  if (_isRealtime) {
    _player = std::make_unique<SoundMixHelper>(_mixer);
  } else {
    _player = std::make_unique<SoundPlayHelper>();
  }
}

rt::VideoFormat VideoConvertionHelper::videoFormat(const rt::Stage* stage, bool realtime) {
  const double scale = realtime ? 1 : VIDEO_SCALE;
  const int width = stage ? stage->fullScreenWidth() : AppSizeManager::DEFAULT_HEIGHT;
  const int height = stage ? stage->fullScreenHeight() : AppSizeManager::DEFAULT_WIDTH;
  return {std::max(2, static_cast<int>(width * scale)), std::max(2, static_cast<int>(height * scale)), VIDEO_FPS};
}

VideoConvertionHelper::~VideoConvertionHelper() { stopFrames(); }

void VideoConvertionHelper::init(const Family& family, int totalFrames, Callback onAudioReadyCallback,
                                 Callback onHandAnimCallback, Callback onZoomAnimCallback, Callback onRepeatAnimCallback,
                                 Callback onStartCallback, Callback onFinishCallback, Callback onEncodeCallback,
                                 Callback onFailCallback) {
  _frameIndex = 0;
  _framesAdded = 0;
  _totalFrames = totalFrames;
  _onAudioReadyCallback = std::move(onAudioReadyCallback);
  _onStartCallback = std::move(onStartCallback);
  _onFinishCallback = std::move(onFinishCallback);
  _onEncodeCallback = std::move(onEncodeCallback);
  _onFailCallback = std::move(onFailCallback);
  _encodeWatchdog.stop();
  _failReport.stop();
  _audioReadyReport.stop();
  // Asked each time: the device's model, which may rule real time out, is read after the app starts.
  usePlayer(_realtimeNow());

  // The stage as it stands now, in landscape: the full-screen size already follows the turn.
  _format = videoFormat(_container->stage(), _isRealtime);
  if (!_isRealtime) {
    _drawnRevision.reset();
    _drawMatrix = rt::Matrix::scale(VIDEO_SCALE, VIDEO_SCALE);
  }
  if (!_isInitialized) {
    _listeners.add(*_encoder, "status", [this](rt::Event& e) { onStatus(e.code); });
    _listeners.add(_stageManager, "activate", [this](rt::Event&) { onStageActivationChanged(); });
    _listeners.add(_stageManager, "deactivate", [this](rt::Event&) { onStageActivationChanged(); });
    _isInitialized = true;
  }
  _player->init(*_encoder, std::move(onHandAnimCallback), std::move(onZoomAnimCallback),
                std::move(onRepeatAnimCallback), [this] { onAudioFinish(); });
  // Told from the loop, after init has returned: whoever films (the final screen) has finished setting
  // up before its audio is ready and the recording can start.
  _player->initSoundQueue(family, [this] {
    _audioReadyReport.start(0, false, [this] {
      if (_onAudioReadyCallback) _onAudioReadyCallback();
    });
  });
}

void VideoConvertionHelper::recordVideo() {
  if (_encoder->isRecording()) return;
  _isBusy = true;
  _encoder->load();
}

void VideoConvertionHelper::onStatus(const std::string& code) {
  rt::log("VideoConvertionHelper - onStatus: ", code);
  if (code == "ready") {
    _encoder->start(_format, "audioStereo", _isRealtime);
  } else if (code == "started") {
    stopFrames();
    // Filmed on the song's clock: a busy moment of the machine may hold the show in the window up,
    // never put a hole in the sound or a repeat in the picture.
    rt::loop().setExactTime(true);
    if (_onStartCallback) _onStartCallback();
    _recordStartTime = rt::loop().now();
    // Filmed once the frame's timelines and tweens have run, so the picture shows what the
    // sound of the same moment started.
    _frameListener = _container->on("exitFrame", [this](rt::Event&) { onEnterFrame(); });
    _player->start();
  } else if (code == "encoded") {
    _isBusy = false;
    _encodeWatchdog.stop();
    Callback cb = _onEncodeCallback;
    if (cb) cb();
    stopFrames();
  } else if (code == "gallery_saved") {
    _isSavingToGallery = false;
    _galleryWatchdog.stop();
    Callback cb = _onSaveCallback;
    if (cb) cb();
  } else if (code == "error" && _isBusy) {
    fail("the encoder reported an error");
  } else if (code == "error" && _isSavingToGallery) {
    galleryFailed("the gallery refused the video");
  }
}

void VideoConvertionHelper::onEnterFrame() {
  if (_frameIndex >= _totalFrames - 1) {
    endCapture();
    return;
  }
  if (_isRealtime) {
    _encoder->captureFrame();
    ++_framesAdded;
  } else {
    // Video frame n shows the stage n frame periods after the start, counted on the clock, so late
    // frames never pile up extra copies: the periods a late frame missed hold the picture before it
    // (repeated by the encoder), and the first picture also stands for the moments before it.
    const double frameTime = 1000.0 / _format.fps;
    long slot = std::lround((rt::loop().now() - _recordStartTime) / frameTime);
    // The video's clock on the ticks themselves, from its first frame: frame n then shows the stage
    // exactly n periods after the start, not up to half a period off the sound track.
    if (_framesAdded == 0) _recordStartTime = rt::loop().now() - static_cast<double>(slot) * frameTime;
    if (_framesAdded > 0 && slot > _framesAdded) {
      _encoder->repeatVideoFrame(slot - _framesAdded);
      _framesAdded = slot;
    }
    long copies = _framesAdded == 0 ? std::max(1L, slot + 1) : 1;
    rt::Stage* stage = _container->stage();
    if (stage && _framesAdded > 0 && _drawnRevision == stage->revision()) {
      // Nothing drawn changed since the picture before: the encoder shows that one again.
      _encoder->repeatVideoFrame(copies);
    } else {
      // Drawn straight into one of the encoder's frames, uncleared: the scene is opaque and paints
      // over all of it.
      rt::ImagePtr frame = _encoder->frameToDraw();
      if (stage && frame) {
        rt::drawNode(*stage, *frame, _drawMatrix, true);
        _drawnRevision = stage->revision();
      }
      _encoder->addDrawnFrame(std::move(frame));
      if (copies > 1) _encoder->repeatVideoFrame(copies - 1);
    }
    _framesAdded += copies;
  }
  ++_frameIndex;
}

void VideoConvertionHelper::endCapture() {
  stopFrames();
  _player->stop();
  if (_encoder->isRecording()) {
    _encoder->finish();
    _encodeWatchdog.start(ENCODE_TIMEOUT_MS, false, [this] { fail("no encoded video in time"); });
  }
  if (_onFinishCallback) _onFinishCallback();
}

void VideoConvertionHelper::onAudioFinish() { endCapture(); }

void VideoConvertionHelper::stopFrames() {
  if (_frameListener) {
    _container->off(_frameListener);
    _frameListener = 0;
    if (rt::Loop::exists()) rt::loop().setExactTime(false);
  }
}

void VideoConvertionHelper::onStageActivationChanged() {
  if (_stageManager.isActivated()) return;
  stopFrames();
  _player->stop();
}

void VideoConvertionHelper::fail(const std::string& why) {
  rt::log("VideoConvertionHelper - recording failed:", why);
  _isBusy = false;
  _encodeWatchdog.stop();
  stopFrames();
  _player->stop();
  // Reported from the loop, never from inside the call that failed: the encoder may refuse inside
  // the very call that asked it to start, and the screen must not be left from inside its own call.
  _failReport.start(0, false, [this] {
    if (_onFailCallback) _onFailCallback();
  });
}

void VideoConvertionHelper::saveVideoToFile(PathCallback onSaveCallback) {
  std::filesystem::path video = _encoder->videoPath();
  std::string why = "no video to save";
  // Copied a block at a time into place: the video before stays whole until the new one is.
  if (video.empty() || !rt::files::copyIntoStorage(video, VIDEO_PATH, &why)) {
    fail(why);
    return;
  }
  if (onSaveCallback) onSaveCallback(VIDEO_PATH);
}

double VideoConvertionHelper::songLateMs() const {
  // Frame n of the video shows the stage n frame periods after the start, on the loop's clock.
  double at = _player && !_isRealtime ? _player->pieceTrackMs() : -1;
  return at < 0 ? 0 : rt::loop().now() - _recordStartTime - at;
}

void VideoConvertionHelper::saveVideoToGallery(Callback onSaveCallback, Callback onFailCallback) {
  _onSaveCallback = std::move(onSaveCallback);
  _onGalleryFailCallback = std::move(onFailCallback);
  // Every platform has a gallery, the desktop its videos folder: asking only phones would leave a
  // desktop waiting for an answer that never comes.
  _isSavingToGallery = true;
  _galleryWatchdog.start(GALLERY_TIMEOUT_MS, false, [this] { galleryFailed("the gallery did not answer"); });
  _encoder->saveToGallery();
}

std::filesystem::path VideoConvertionHelper::galleryFile() const { return _encoder->galleryFile(); }

void VideoConvertionHelper::galleryFailed(const std::string& why) {
  rt::log("VideoConvertionHelper - gallery save failed:", why);
  _isSavingToGallery = false;
  _galleryWatchdog.stop();
  Callback cb = _onGalleryFailCallback;
  if (cb) cb();
}
