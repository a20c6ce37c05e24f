/*
 * Converts a saved family between its record in memory and the JSON value that is stored, and its
 * photos between images and raw bytes. Reading is strict: fromJson tests each field before using
 * it and gives up at the first bad one, so a session it returns has passed every test. Writing
 * makes no such tests. storedAlike follows the same rules as toJson about what counts as an unset
 * video time, so the two must change together.
 */
#include "app/abstract/FamilySession.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/base/TimeUtil.hpp"

using nlohmann::json;

namespace {

// Accepts whole numbers only, so 3.0 is refused, and leaves out untouched on failure. hi must not
// be negative and both bounds must fit an int. The unsigned test comes first because a number too
// large for int64 would turn negative in the conversion: 18446744073709551615 would read as -1.
bool readInt(const json& v, std::int64_t lo, std::int64_t hi, int& out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) return false;
  std::int64_t n = v.get<std::int64_t>();
  if (n < lo || n > hi) return false;
  out = static_cast<int>(n);
  return true;
}

// A moment from 1970 to the end of year 9999: anything else no clock wrote.
bool readTime(const json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  // NaN fails both comparisons and so is refused. out is already written by now, so its value
  // counts only when this returns true.
  return out >= 0 && out <= TimeUtil::LATEST_TIME;
}

// The pointer leads into the object itself, which lets fromJson move buffers out through it; it is
// good only while that object lives unchanged.
json* field(json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The bytes themselves, moved out of the value.
ByteBufferPtr takeBytes(json& v) { return std::make_shared<const ByteBuffer>(std::move(v.get_binary())); }

json bytes(const ByteBufferPtr& b) { return b ? json::binary(*b) : json(nullptr); }

}  // namespace

// Shifting fixes the byte order whatever the machine's own is: the pixel 0x80FF0010 becomes the
// bytes 80, FF, 00, 10.
ImageEntry ImageEntry::fromImage(const rt::Image& image) {
  std::vector<std::uint32_t> pixels = image.getPixels();
  auto out = std::make_shared<ByteBuffer>(pixels.size() * 4);
  std::uint8_t* p = out->data();
  for (std::uint32_t argb : pixels) {
    p[0] = static_cast<std::uint8_t>(argb >> 24);
    p[1] = static_cast<std::uint8_t>(argb >> 16);
    p[2] = static_cast<std::uint8_t>(argb >> 8);
    p[3] = static_cast<std::uint8_t>(argb);
    p += 4;
  }
  return ImageEntry{std::move(out), image.width(), image.height()};
}

bool ImageEntry::isWhole() const {
  if (!byteArray || width < 1 || height < 1 || width > rt::Image::kMaxSide || height > rt::Image::kMaxSide) return false;
  // Widened before multiplying, so the product is not worked out in int. A 2 x 3 entry needs
  // exactly 24 bytes.
  return byteArray->size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

rt::ImagePtr ImageEntry::toImage() const {
  if (!isWhole()) return nullptr;
  return rt::Image::fromOpaqueArgbBytes(*byteArray, width, height);
}

// Takes the values as given; the range tests are in fromJson.
FamilySession::FamilySession(double time, std::array<ImageEntry, FINGERS> images,
                             std::array<ByteBufferPtr, FINGERS> voices, std::array<int, FINGERS> types, int hand,
                             int background)
    : time(time),
      images(std::move(images)),
      voices(std::move(voices)),
      types(types),
      hand(hand),
      background(background) {}

bool FamilySession::storedAlike(const FamilySession& o) const {
  auto sameEntry = [](const ImageEntry& a, const ImageEntry& b) {
    return a.byteArray == b.byteArray && a.width == b.width && a.height == b.height;
  };
  // Only a finite video time is stored.
  bool sameVideo = std::isfinite(videoTime) ? videoTime == o.videoTime : !std::isfinite(o.videoTime);
  // Voices and pixels compare by pointer, so equal bytes in two separate buffers count as
  // different. NaN equals nothing, not even itself, which is why unset video times are matched by
  // the finite test above.
  return time == o.time && std::equal(images.begin(), images.end(), o.images.begin(), sameEntry) &&
         voices == o.voices && types == o.types && hand == o.hand && background == o.background &&
         voiceTuned == o.voiceTuned && sameVideo && lastVideo == o.lastVideo;
}

json FamilySession::toJson() const {
  json out = json::object();
  out["time"] = time;
  json imgs = json::array();
  for (const auto& e : images) {
    // The null keeps the slot, so later photos stay at their index and the list stays five long. A
    // record with such a gap reads back only with Photos::AnyNumber.
    if (!e.byteArray) {
      imgs.push_back(nullptr);
      continue;
    }
    imgs.push_back({{"byteArray", bytes(e.byteArray)}, {"width", e.width}, {"height", e.height}});
  }
  out["images"] = std::move(imgs);
  json vs = json::array();
  for (const auto& v : voices) vs.push_back(bytes(v));
  out["voices"] = std::move(vs);
  out["types"] = types;
  out["hand"] = hand;
  out["background"] = background;
  out["voiceTuned"] = voiceTuned;
  // NaN has no place in the store; absence says "unset".
  if (std::isfinite(videoTime)) out["videoTime"] = videoTime;
  // Left out when false, which fromJson reads back as the default.
  if (lastVideo) out["lastVideo"] = true;
  return out;
}

std::shared_ptr<FamilySession> FamilySession::fromJson(json value, std::string* why, Photos photos) {
  auto fail = [why](const std::string& reason) -> std::shared_ptr<FamilySession> {
    if (why) *why = reason;
    return nullptr;
  };
  if (!value.is_object()) return fail("not a record");
  double time = 0;
  json* f = field(value, "time");
  if (!f || !readTime(*f, time)) return fail("time is not a time");

  std::array<ImageEntry, FINGERS> images;
  f = field(value, "images");
  if (!f || !f->is_array() || f->size() != FINGERS) return fail("not five images");
  for (std::size_t i = 0; i < FINGERS; ++i) {
    json& e = (*f)[i];
    // With Photos::Five a null entry falls through to the object test and fails there.
    if (e.is_null() && photos == Photos::AnyNumber) continue;
    if (!e.is_object()) return fail("image " + std::to_string(i) + " is not an image entry");
    json* b = field(e, "byteArray");
    const json* w = field(e, "width");
    const json* h = field(e, "height");
    ImageEntry entry;
    if (!b || !b->is_binary() || !w || !h || !readInt(*w, 1, rt::Image::kMaxSide, entry.width) ||
        !readInt(*h, 1, rt::Image::kMaxSide, entry.height)) {
      return fail("image " + std::to_string(i) + " has no pixels or a size out of range");
    }
    const auto& raw = b->get_binary();
    if (raw.size() != static_cast<std::size_t>(entry.width) * static_cast<std::size_t>(entry.height) * 4) {
      return fail("image " + std::to_string(i) + " does not hold width x height pixels");
    }
    // Moved only after the size test, since the move takes the bytes out of the value that raw
    // refers to.
    entry.byteArray = takeBytes(*b);
    images[i] = std::move(entry);
  }

  std::array<ByteBufferPtr, FINGERS> voices;
  f = field(value, "voices");
  if (!f || !f->is_array() || f->size() != FINGERS) return fail("not five voice slots");
  for (std::size_t i = 0; i < FINGERS; ++i) {
    json& v = (*f)[i];
    if (v.is_null()) continue;
    // An empty buffer passes, as 0 divides by 4, and becomes a voice of no samples rather than a
    // null one.
    if (!v.is_binary() || v.get_binary().size() % 4 != 0) {
      return fail("voice " + std::to_string(i) + " is not whole 32-bit samples");
    }
    voices[i] = takeBytes(v);
  }

  std::array<int, FINGERS> types{};
  f = field(value, "types");
  if (!f || !f->is_array() || f->size() != FINGERS) return fail("not five types");
  for (std::size_t i = 0; i < FINGERS; ++i) {
    if (!readInt((*f)[i], 1, 17, types[i])) return fail("type " + std::to_string(i) + " is not 1 to 17");
  }

  int hand = 0, background = 0;
  f = field(value, "hand");
  if (!f || !readInt(*f, 0, 3, hand)) return fail("hand is not 0 to 3");
  f = field(value, "background");
  if (!f || !readInt(*f, 0, std::numeric_limits<int>::max(), background)) return fail("no background");

  // The fields from here on may be absent and then keep the defaults of the class; one that is
  // present with the wrong type still refuses the whole record.
  auto session = std::make_shared<FamilySession>(time, std::move(images), std::move(voices), types, hand, background);
  f = field(value, "voiceTuned");
  if (f && !f->is_boolean()) return fail("voiceTuned is not true or false");
  if (f) session->voiceTuned = f->get<bool>();
  f = field(value, "videoTime");
  // Not a number says "unset" as absence does.
  bool unset = !f || f->is_null() || (f->is_number_float() && std::isnan(f->get<double>()));
  // A stored 0 is accepted here, and isVideoTimeSet still counts it as unset.
  if (!unset && !readTime(*f, session->videoTime)) return fail("videoTime is not a time");
  f = field(value, "lastVideo");
  if (f && !f->is_boolean()) return fail("lastVideo is not true or false");
  if (f) session->lastVideo = f->get<bool>();
  return session;
}
