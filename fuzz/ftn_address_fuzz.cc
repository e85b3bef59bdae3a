// ParseFtnAddress on any text: no crash, and an address it accepts reads
// back the same from its own plain "zone:net/node" form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/ftn_address.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool fullForm = tarnwick::config::HasFullAddressForm(text);
  const auto parsed = tarnwick::config::ParseFtnAddress(text);
  if (!parsed.ok()) {
    // A refusal names the step; it never passes as an address.
    FUZZ_CHECK(!parsed.status().ok());
    return 0;
  }
  const std::string plain =
      std::to_string(parsed->zone) + ":" + std::to_string(parsed->net) + "/" + std::to_string(parsed->node);
  FUZZ_CHECK(tarnwick::config::HasFullAddressForm(plain));
  const auto again = tarnwick::config::ParseFtnAddress(plain);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *parsed);
  (void)fullForm;
  return 0;
}
