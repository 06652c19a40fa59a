#pragma once
// Opening a web address in the desktop's browser: xdg-open started directly
// with the address as its one argument (no shell reads it), without waiting.
#include <string>
#include <string_view>

namespace fusko::editor {

// False when xdg-open could not be started; nothing else happens then.
bool open_web_address(const std::string& address) noexcept;
// Collects openers that have finished, so none is left as a zombie; cheap
// when there are none. Called by the editor on its frames.
void reap_web_openers() noexcept;

// The address without its scheme, as the about box shows it, and the address
// it opens: always the secure scheme.
std::string_view address_without_scheme(std::string_view url) noexcept;
std::string secure_address(std::string_view url);

}  // namespace fusko::editor
