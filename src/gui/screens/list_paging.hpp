#pragma once

#include <QString>

namespace orvella::gui {

// Which slice of a filtered list one page shows.
struct PageWindow {
    int total = 0;  // items after filtering
    int pages = 1;  // at least 1, even for an empty list
    int page = 0;   // the requested page, kept within 0 .. pages - 1
    int first = 0;  // index of the page's first item
    int count = 0;  // items on the page, at most the page size
};

PageWindow page_window(int total, int requested_page, int page_size);

// "Page {n} of {pages} · {total} total", or "Page 0 of 0" for an empty list.
QString page_label_text(const PageWindow& window);

}  // namespace orvella::gui
