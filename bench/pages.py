"""What the pages look like at a probe, so a load can be seen from outside.

Before a page is painted the probe shows black (no window yet), then the
window's own background: dark grey for our web view, Chromium's light grey
frame; then, in both, often a blank white page. The colours below are the
first ones only the page itself paints.
"""

# The engine page's background (page.html, --page-bg: #eef2f7).
ENGINE_PAGE_BACKGROUND = (238, 242, 247)
WHITE = (255, 255, 255)


def is_splash(rgb):
    """Our packaged splash page: dark blue."""
    r, g, b = rgb
    return max(rgb) < 60 and b >= r + 8


def is_engine_background(rgb):
    """The engine page's own background colour, not a blank white frame.

    Both Chromium and our web view may show a white content area before the
    page arrives, so white alone would time the blank frame.
    """
    return all(abs(a - b) <= 6 for a, b in zip(rgb, ENGINE_PAGE_BACKGROUND))


def is_painted_text_page(colours):
    """A white page with dark marks (text, an icon) somewhere in the band.

    Chromium's "can't be reached" page is white with dark text; before it the
    band is all black, all frame grey or all blank white.
    """
    return WHITE in colours and any(max(c) < 150 for c in colours)
