#include "runtime/media/Mp3Tags.hpp"

#include <cstring>

namespace rt::media {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t syncsafe(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 21 | std::uint32_t{p[1]} << 14 | std::uint32_t{p[2]} << 7 | p[3];
}

// What FFmpeg takes for an ID3v2 header: it reads every such header in a row at the start.
bool isId3v2Header(Bytes b) {
  return b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0 && b[3] != 0xFF && b[4] != 0xFF &&
         ((b[6] | b[7] | b[8] | b[9]) & 0x80) == 0;
}

std::string tooLarge(const char* what, std::size_t bytes) {
  return std::string(what) + " " + std::to_string(bytes) + " bytes, more than " + std::to_string(kMaxMp3TagBytes);
}

// The frames of one tag body. A frame that runs past the body ends the walk, as it ends FFmpeg's;
// a frame whose unpacked size is beyond the bound refuses the file.
std::string checkId3v2Frames(Bytes body, int version, std::uint8_t flags) {
  std::size_t at = 0;
  if (version >= 3 && (flags & 0x40)) {
    if (body.size() < 4) return "damaged ID3 tag (its extended header is cut off)";
    std::size_t ext = version == 3 ? be32(body.data()) + std::size_t{4} : syncsafe(body.data());
    if (ext > body.size()) return "damaged ID3 tag (its extended header runs past the tag)";
    at = ext;
  }
  const std::size_t header = version == 2 ? 6 : 10;
  while (body.size() - at >= header && body[at] != 0) {
    const std::uint8_t* h = body.data() + at;
    std::size_t size = version == 2 ? (std::size_t{h[3]} << 16 | std::size_t{h[4]} << 8 | h[5])
                       : version == 3 ? be32(h + 4)
                                      : syncsafe(h + 4);
    if (size > body.size() - at - header) break;
    if (version >= 3) {
      unsigned frameFlags = unsigned{h[8]} << 8 | h[9];
      // A data length (2.4) or a compressed size (2.3) is what a reader allocates to unpack the frame.
      bool declaresLength = (frameFlags & 0x0001) || (version == 3 && (frameFlags & 0x0080));
      if (declaresLength && size >= 4 && be32(h + header) > kMaxMp3TagBytes) {
        return tooLarge("an ID3 frame that unpacks to", be32(h + header));
      }
    }
    at += header + size;
  }
  return {};
}

}  // namespace

Mp3Audio mp3AudioOf(Bytes bytes) {
  Mp3Audio out;
  Bytes rest = bytes;
  while (isId3v2Header(rest)) {
    const int version = rest[3];
    const std::uint8_t flags = rest[5];
    std::size_t size = syncsafe(rest.data() + 6);
    std::size_t total = 10 + size + (version == 4 && (flags & 0x10) ? 10 : 0);
    if (size > kMaxMp3TagBytes) return {{}, tooLarge("an ID3 tag of", size)};
    if (total > rest.size()) {
      return {{}, "damaged ID3 tag (it claims " + std::to_string(size) + " bytes; the file has " +
                      std::to_string(rest.size()) + ")"};
    }
    if (version >= 2 && version <= 4) {
      if (std::string why = checkId3v2Frames(rest.subspan(10, size), version, flags); !why.empty()) return {{}, why};
    }
    rest = rest.subspan(total);
  }
  // FFmpeg reads an APE tag whose footer ends the file.
  constexpr std::size_t kApeFooter = 32;
  while (rest.size() >= kApeFooter && std::memcmp(rest.data() + rest.size() - kApeFooter, "APETAGEX", 8) == 0) {
    const std::uint8_t* footer = rest.data() + rest.size() - kApeFooter;
    std::size_t size = le32(footer + 12);
    std::size_t total = size + ((le32(footer + 20) & 0x80000000u) ? kApeFooter : 0);
    if (size < kApeFooter || total > rest.size()) return {{}, "damaged APE tag (it runs past the start of the file)"};
    if (total > kMaxMp3TagBytes) return {{}, tooLarge("an APE tag of", total)};
    rest = rest.first(rest.size() - total);
  }
  out.frames = rest;
  return out;
}

}  // namespace rt::media
