// FtnAddress: a network address written zone:net/node, and the parse that
// turns an address text into its three signed 16-bit numbers.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/status.h"

namespace tarnwick::config {

struct FtnAddress {
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  bool operator==(const FtnAddress&) const = default;
};

// Parses an address text, untrimmed, as "[zone:]net[/node]":
// - the zone is the number before the first ":"; with more than one ":" the
//   net starts after the last one met before the "/";
// - the net is the number between the ":" (or the start) and the first "/";
// - the node is the number after the last "/".
// A piece that is missing or does not begin with a number gives 0, so
// "250/10" is 0:250/10, "2:250" is 2:250/0 and "" is 0:0/0. Each number is
// read as far as it goes (blanks before it, sign, digits, fraction, exponent)
// and rounded to the nearest integer, halves to the even one.
// A number outside -32768..32767 cannot be stored: the result is then an
// error naming the text, and no number is given.
platform::Result<FtnAddress> ParseFtnAddress(std::string_view text);

// Whether a text has the full form zone:net/node: one ":", one "/" after it,
// and each of the three pieces beginning with a number. The node list compiler
// refuses address lines without it.
bool HasFullAddressForm(std::string_view text);

// The setup's test of an own or route-to address before it saves one: the
// text without its trailing blanks must be zone:net/node in plain decimal
// digits (no sign, no blank, no point or domain), each number at most 32767,
// since that text goes into the netmail's kludge lines as it stands and its
// numbers into packet names and message headers.
enum class AddressForm { kUsable, kNotFullForm, kOutOfRange };
AddressForm CheckAddressForm(std::string_view text);

}  // namespace tarnwick::config
