/*
 * Plays a device's camera, photo library and image picker from its profile. open() and
 * showPicker() settle their result at the call and hand it to later(), which delivers it after the
 * profile's delay, so a profile changed meanwhile does not alter an answer under way. Permission
 * answers are kept per source and outrank the profile.
 */
#include "runtime/photo/EmulatedSources.hpp"

#include "runtime/core/Files.hpp"
#include "runtime/core/Loop.hpp"

namespace rt::photo {
namespace {

// Bytes that start like a JPEG and are none.
std::vector<std::uint8_t> junkJpeg() {
  std::vector<std::uint8_t> junk{0xFF, 0xD8, 0xFF, 0xE0};
  junk.resize(512, 0x5A);
  return junk;
}

}  // namespace

EmulatedSources::EmulatedSources(std::shared_ptr<const EmulatedDevice> device) : _device(std::move(device)) {}

const MediaSourceProfile& EmulatedSources::profileOf(Source source) const {
  return source == Source::Camera ? _device->cameraService : _device->photoLibrary;
}

const std::string& EmulatedSources::fixtureOf(Source source) const {
  return source == Source::Camera ? _device->cameraFixture : _device->galleryFixture;
}

void EmulatedSources::later(double ms, std::function<void()> fn) {
  // The timer is not cancelled when this object goes. It holds only a weak reference to the flag,
  // which expires with the object, so a late timer finds nothing and drops the answer.
  std::weak_ptr<bool> alive = _alive;
  loop().addTimer(ms, false, [alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

bool EmulatedSources::supported(Source source) { return profileOf(source).supported; }

std::string EmulatedSources::permissionStatus(Source source) {
  auto it = _answered.find(source);
  return it != _answered.end() ? it->second : profileOf(source).permission;
}

void EmulatedSources::requestPermission(Source source, std::function<void(const std::string&)> answer) {
  std::string status = profileOf(source).requestAnswer;
  // Recorded before the delay, so permissionStatus() already gives the new status while the answer
  // is still waiting.
  _answered[source] = status;
  later(profileOf(source).delayMs, [answer = std::move(answer), status] { answer(status); });
}

void EmulatedSources::open(Source source, std::function<void(Answer)> answer) {
  const MediaSourceProfile& p = profileOf(source);
  Answer a;
  // The scripted outcomes come before the fixture test, so a device without a fixture can still
  // cancel, fail or deliver the broken file.
  if (p.answer == "cancel") {
    a.kind = Answer::Kind::Cancelled;
  } else if (p.answer == "failure") {
    a.why = "the emulated device fails";
  } else if (p.answer == "undecodable") {
    std::string why;
    if (files::writeBytes("photos/undecodable.jpg", junkJpeg(), &why)) {
      a = {Answer::Kind::Picked, {files::resolve("photos/undecodable.jpg"), true}, ""};
    } else {
      a.why = why;
    }
  } else if (fixtureOf(source).empty()) {
    a.why = "the emulated device has no fixture for it";
  } else {
    a = {Answer::Kind::Picked, {fixtureOf(source), false}, ""};
  }
  later(p.delayMs, [answer = std::move(answer), a = std::move(a)] { answer(a); });
}

bool EmulatedSources::pickerAvailable(Source source) {
  return source == Source::Camera ? _device->imagePicker.camera : _device->imagePicker.gallery;
}

void EmulatedSources::showPicker(Source source, std::function<void(PickerResult)> answer) {
  const ImagePickerProfile& p = _device->imagePicker;
  PickerResult r;
  // Read up front, but a missing fixture matters only once the scripted outcomes are ruled out;
  // then it gives "failed".
  auto fixture = files::readFile(fixtureOf(source));
  if (p.answer == "cancel") {
    r.status = "cancelled";
  } else if (p.answer == "status") {
    r.status = "failed";
  } else if (p.answer == "undecodable") {
    r.status = "picked";
    r.jpeg = junkJpeg();
  } else if (!fixture) {
    r.status = "failed";
  } else {
    r.status = "picked";
    // Decoding must come before the move below, which empties the fixture's bytes. The picture is
    // set either way, the JPEG bytes only for the answer "jpeg".
    r.picture = Image::decode(*fixture);
    if (p.answer == "jpeg") r.jpeg = std::move(*fixture);
  }
  later(p.delayMs, [answer = std::move(answer), r = std::move(r)] { answer(r); });
}

}  // namespace rt::photo
