/*
 * Builds the page script by filling a template's placeholders with the port, the sentinel host and
 * the opener key. On a page served from that port, the script wraps window.open and listens for
 * clicks. Both routes end in handOff, which navigates to the sentinel host with the real address
 * in the fragment, where allow_navigation picks it up.
 */
#include "page/link_script.h"

#include "page/navigation.h"

namespace zv {
namespace {

constexpr const char* SCRIPT = R"JS((() => {
  if (location.port !== '@PORT@') return;
  window.__zvDesktop = true;

  const handOff = (address) => {
    try {
      let resolved;
      try {
        resolved = new URL(address, location.href);
      } catch (error) {
        return false;
      }
      if (!/^https?:$/.test(resolved.protocol)) return false;
      location.assign('https://@OPEN_HOST@/@OPENER_KEY@#' + resolved.href);
      return true;
    } catch (error) {
      return false;
    }
  };

  const builtInOpen = window.open;
  window.open = function (...args) {
    if (args[0] && handOff(String(args[0]))) return null;
    return builtInOpen.apply(this, args);
  };

  document.addEventListener('click', (event) => {
    const target = event.target;
    const link = target && typeof target.closest === 'function' ? target.closest('a[href]') : null;
    if (!link || link.hasAttribute('download')) return;
    const raw = link.getAttribute('href') || '';
    if (/^(#|javascript:|blob:|data:)/i.test(raw)) return;
    let resolved;
    try {
      resolved = new URL(link.href, location.href);
    } catch (error) {
      return;
    }
    const local = resolved.hostname === 'localhost' || resolved.hostname === '127.0.0.1';
    const external = !(local && resolved.port === '@PORT@');
    if ((link.target === '_blank' || external) && handOff(resolved.href)) {
      event.preventDefault();
    }
  }, true);
})();)JS";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

} // namespace

std::string link_script(std::uint16_t port, std::string_view opener_key) {
  std::string script = SCRIPT;
  replace_all(script, "@PORT@", std::to_string(port));
  replace_all(script, "@OPEN_HOST@", OPEN_SENTINEL_HOST);
  // Filled in last, so nothing in the key is taken for one of the other placeholders.
  replace_all(script, "@OPENER_KEY@", opener_key);
  return script;
}

} // namespace zv
