#include "server/Email.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <map>
#include <memory>
#include <vector>

namespace accounts::email {
namespace {

constexpr std::size_t MAX_LOCAL = 64, MAX_DOMAIN = 253;

// Strict UTF-8 to UTF-16: overlong forms, surrogates and code points past U+10FFFF fail.
bool toUtf16(std::string_view in, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, in.data(), static_cast<int32_t>(in.size()), -1, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  int32_t substitutions = 0;
  u_strFromUTF8WithSub(out.data(), length, &length, in.data(), static_cast<int32_t>(in.size()), -1, &substitutions, &status);
  return U_SUCCESS(status) && substitutions == 0;
}

std::string toUtf8(const std::u16string& in) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, in.data(), static_cast<int32_t>(in.size()), &status);
  std::string out(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, in.data(), static_cast<int32_t>(in.size()), &status);
  return U_SUCCESS(status) ? out : std::string();
}

bool nfc(const std::u16string& in, std::u16string& out) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return false;
  out.resize(in.size() * 3 + 4);
  int32_t length = unorm2_normalize(n, in.data(), static_cast<int32_t>(in.size()), out.data(), static_cast<int32_t>(out.size()), &status);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

std::vector<UChar32> codePoints(const std::u16string& s) {
  std::vector<UChar32> out;
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    U16_NEXT(s.data(), i, n, c);
    out.push_back(c);
  }
  return out;
}

bool isSpace(UChar32 c) { return u_isUWhiteSpace(c) || u_charType(c) == U_SPACE_SEPARATOR; }

bool isInvisibleOrControl(UChar32 c) {
  auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED ||
         type == U_SURROGATE || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
         u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::string asciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The domain's ASCII form by UTS #46 (non-transitional, STD3 rules: letters, digits and hyphens), or
// empty when it is no valid name.
std::string asciiDomain(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
      uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status),
      uidna_close);
  if (U_FAILURE(status)) return "";
  char out[MAX_DOMAIN + 8];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out, sizeof out, &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || length <= 0 || static_cast<std::size_t>(length) > MAX_DOMAIN) return "";
  return asciiLower(std::string(out, static_cast<std::size_t>(length)));
}

}  // namespace

std::optional<Address> parse(std::string_view typed, Refusal* why) {
  auto refuse = [&](Refusal r) -> std::optional<Address> {
    if (why) *why = r;
    return std::nullopt;
  };
  if (why) *why = Refusal::None;
  std::u16string utf16, normal;
  if (!toUtf16(typed, utf16) || !nfc(utf16, normal)) return refuse(Refusal::Characters);
  std::vector<UChar32> points = codePoints(normal);
  std::size_t begin = 0, end = points.size();
  while (begin < end && isSpace(points[begin])) ++begin;
  while (end > begin && isSpace(points[end - 1])) --end;
  std::u16string kept;
  for (std::size_t i = begin; i < end; ++i) {
    if (isSpace(points[i]) || isInvisibleOrControl(points[i])) return refuse(Refusal::Characters);
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, points[i]);
    kept.append(units, static_cast<std::size_t>(n));
  }
  std::string text = toUtf8(kept);
  auto at = text.find('@');
  if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos || at > MAX_LOCAL) return refuse(Refusal::Syntax);
  std::string domain = text.substr(at + 1);
  std::string ascii = asciiDomain(domain);
  if (ascii.empty() || ascii.find('.') == std::string::npos || ascii.front() == '.' || ascii.back() == '.') return refuse(Refusal::Syntax);
  return Address{text, asciiLower(text.substr(0, at)) + "@" + ascii};
}

std::string storedKey(std::string_view email) {
  if (auto address = parse(email)) return address->key;
  auto begin = email.find_first_not_of(' ');
  if (begin == std::string_view::npos) return "";
  auto end = email.find_last_not_of(' ');
  return asciiLower(std::string(email.substr(begin, end - begin + 1)));
}

std::vector<Refolded> refold(const std::vector<std::pair<long long, std::string>>& earliestFirst) {
  std::vector<Refolded> out;
  std::map<std::string, long long> owner;
  for (const auto& [id, email] : earliestFirst) {
    Refolded r{id, storedKey(email), 0, !parse(email)};
    auto [it, fresh] = owner.emplace(r.key, id);
    if (!fresh) r.foldInto = it->second;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace accounts::email
