/*
 * Library requests go to a file chooser on a thread of its own, camera requests to a
 * CameraPreview. The chooser's result comes back to the loop as a posted task, a dropped file
 * directly; both pass through answerBrowse(), which takes the stored _browseAnswer out and calls
 * it. Posted tasks hold weak pointers, so they answer nothing once this object is gone.
 */
#include "runtime/photo/DesktopSources.hpp"

#include "runtime/core/Log.hpp"
#include "runtime/core/Loop.hpp"

namespace rt::photo {

DesktopSources::DesktopSources(Stage& stage, Setup setup) : _stage(stage), _setup(std::move(setup)) {}

DesktopSources::~DesktopSources() {
  *_alive = false;
  _preview.reset();
  endChooser();
}

bool DesktopSources::supported(Source source) {
  if (source == Source::Library) return FileChooser::available(_setup.chooser);
  return !_setup.camera.url.empty() || !CameraInput::firstCaptureDevice().empty();
}

void DesktopSources::requestPermission(Source, std::function<void(const std::string&)> answer) {
  // This object is the only lasting owner of _alive, so lock() fails after its destruction.
  std::weak_ptr<bool> alive = _alive;
  rt::post([alive, answer = std::move(answer)] {
    if (alive.lock()) answer("granted");
  });
}

void DesktopSources::showPicker(Source, std::function<void(PickerResult)> answer) {
  std::weak_ptr<bool> alive = _alive;
  rt::post([alive, answer = std::move(answer)] {
    if (alive.lock()) answer({"unavailable", nullptr, std::nullopt});
  });
}

void DesktopSources::open(Source source, std::function<void(Answer)> answer) {
  if (source == Source::Library) return browse(std::move(answer));
  _preview = CameraPreview::open(_stage, _setup.camera, [answer = std::move(answer)](Answer a) { answer(std::move(a)); });
}

void DesktopSources::browse(std::function<void(Answer)> answer) {
  endChooser();
  _browseAnswer = std::move(answer);
  _chooser = std::make_shared<FileChooser>(_setup.chooser);
  std::weak_ptr<DesktopSources> weak = weak_from_this();
  // ask() returns only with a result, so it runs off the loop. The thread shares the chooser but
  // holds this object weakly: with a strong pointer it could end up destroying the object and
  // joining itself.
  _chooserThread = std::thread([weak, chooser = _chooser] {
    FileChooser::Result r = chooser->ask();
    rt::post([weak, r = std::move(r)] {
      auto self = weak.lock();
      if (!self) return;
      switch (r.outcome) {
        case FileChooser::Outcome::Picked: return self->answerBrowse({Answer::Kind::Picked, {r.file, false}, ""});
        case FileChooser::Outcome::Cancelled: return self->answerBrowse({Answer::Kind::Cancelled, {}, ""});
        case FileChooser::Outcome::Failed: return self->answerBrowse({Answer::Kind::Failed, {}, r.why});
      }
    });
  });
}

void DesktopSources::fileDropped(const std::filesystem::path& file) {
  if (!_browseAnswer) return;  // a drop counts only while a photo is being picked
  answerBrowse({Answer::Kind::Picked, {file, false}, ""});
}

void DesktopSources::answerBrowse(Answer answer) {
  if (!_browseAnswer) return;
  // Taken out before the call, so done may start a new browse without its function being wiped
  // afterwards.
  auto done = std::move(_browseAnswer);
  _browseAnswer = nullptr;
  if (_chooser) _chooser->cancel();
  done(std::move(answer));
}

void DesktopSources::endChooser() {
  // Cancelled first, because the join waits for ask() to return. The join is needed: overwriting
  // or destroying a joinable std::thread terminates the program.
  if (_chooser) _chooser->cancel();
  if (_chooserThread.joinable()) _chooserThread.join();
  _chooser.reset();
}

}  // namespace rt::photo
