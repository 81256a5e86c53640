/*
 * Works out which slice of a list a page shows, and the text that names it.
 */
#include "gui/screens/list_paging.hpp"

#include <algorithm>

namespace orvella::gui {

PageWindow page_window(int total, int requested_page, int page_size)
{
    PageWindow window;
    window.total = std::max(total, 0);
    const int size = std::max(page_size, 1);
    // Rounds up: 41 items at 20 a page give (41 + 19) / 20 = 3 pages; requested page 9 becomes 2,
    // with first 40 and count 1.
    window.pages = std::max(1, (window.total + size - 1) / size);
    window.page = std::clamp(requested_page, 0, window.pages - 1);
    window.first = window.page * size;
    window.count = std::clamp(window.total - window.first, 0, size);
    return window;
}

QString page_label_text(const PageWindow& window)
{
    if (window.total == 0) {
        return QStringLiteral("Page 0 of 0");
    }
    return QStringLiteral("Page %1 of %2 \u00b7 %3 total").arg(window.page + 1).arg(window.pages).arg(window.total);
}

}  // namespace orvella::gui
