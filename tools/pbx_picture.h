#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vorn::client {

// What the client knows of the PBX from the messages it has seen: the
// numbering table (type 7) and the configuration record (type 10), enough
// to show party codes as the numbers people dial and to read them back.
class PbxPicture {
 public:
  void SetNumberTable(const std::uint8_t* table192);
  void SetConfig(const std::uint8_t* config39);
  bool hasNumbers() const { return hasNumbers_; }

  // The dial digit of PBX feature k (1..9), or -1 while no configuration
  // has been seen.
  int FeatureDigit(int k) const;
  // The number of extension i (0..95) as dialled, "" when it has none.
  std::string ExtensionNumber(int i) const;
  // The extension whose number is `number`, if any.
  std::optional<std::uint8_t> ExtensionOfNumber(const std::string& number) const;

  // A party code as a person reads it: "2101" (or "ext12" without a
  // number), "line 5", "group 3", "Corr", "DISA", "-" for an empty slot,
  // "none", ...
  std::string PartyName(std::uint8_t code) const;

 private:
  std::array<std::uint8_t, 192> numbers_{};
  std::array<std::uint8_t, 39> config_{};
  bool hasNumbers_ = false;
  bool hasConfig_ = false;
};

// The names the catalogue gives to states, modes and status codes; nullptr
// where it names none.
const char* PartyStateName(std::uint8_t state);
const char* LineStateName(std::uint8_t state);
const char* InitModeName(std::uint8_t mode);
const char* StatusText(std::uint8_t code);
const char* MessageName(std::uint8_t type);
// The message type of that name ("line", "party-state"), if any.
std::optional<std::uint8_t> MessageTypeNamed(const std::string& name);

}  // namespace vorn::client
