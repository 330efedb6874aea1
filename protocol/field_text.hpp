// Free text that travels inside the relay's text messages. The registration
// separates fields with blanks, ',' and '&', and the organization record has
// no quoting, so a value with any of these (or a control character) would
// shift every field after it when the peer reads the message.
#pragma once

#include <string_view>

namespace tunvex::protocol {

// Not empty, and no blank, ',', '&', line break or other control character.
bool is_field_word(std::string_view text);

// 1 to 64 characters of [a-z0-9], as the relay accepts device IDs.
bool is_device_id_text(std::string_view text);

}  // namespace tunvex::protocol
