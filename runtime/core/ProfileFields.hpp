#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace rt {

// The top-level fields of a profile file, each checked as it is read: a wrong one throws
// std::runtime_error naming the file and the field. Absent fields leave their default.
class ProfileFields {
 public:
  ProfileFields(const std::string& jsonText, std::string sourceName) : _source(std::move(sourceName)) {
    _json = nlohmann::json::parse(jsonText, nullptr, false);
    if (_json.is_discarded() || !_json.is_object()) throw std::runtime_error(_source + ": not a JSON object");
  }
  const nlohmann::json& json() const { return _json; }
  const std::string& source() const { return _source; }

  void text(const char* key, std::string& out) const {
    if (!_json.contains(key)) return;
    if (!_json[key].is_string()) fail(key, "must be text");
    out = _json[key].get<std::string>();
  }
  template <typename Number>
  void positive(const char* key, Number& out) const {
    if (!_json.contains(key)) return;
    if (!_json[key].is_number() || _json[key].get<double>() <= 0) fail(key, "must be a positive number");
    out = _json[key].get<Number>();
  }
  void texts(const char* key, std::vector<std::string>& out) const {
    if (!_json.contains(key)) return;
    if (!_json[key].is_array()) fail(key, "must be a list of texts");
    for (const auto& item : _json[key]) {
      if (!item.is_string()) fail(key, "must be a list of texts");
      out.push_back(item.get<std::string>());
    }
  }
  [[noreturn]] void fail(const char* key, const std::string& what) const {
    throw std::runtime_error(_source + ": \"" + key + "\" " + what);
  }

 private:
  nlohmann::json _json;
  std::string _source;
};

}  // namespace rt
