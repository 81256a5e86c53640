/*
 * Checks the wheel arithmetic on its own, then both scroll containers inside a real window. A
 * container test builds its widgets, fills the body with rows of known height and shows the window
 * before it measures, because sizes settle only once events have run. Wheel, enter and leave
 * events are sent straight to widgets and do not move the pointer, so a test sets the cursor
 * itself where its position matters. Row counts and heights fix the expected offsets.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "gui/theme.hpp"
#include "gui/widgets/dual_scroll_table.hpp"
#include "gui/widgets/scrollable_panel.hpp"
#include "gui_support.hpp"

namespace orvella::gui {
namespace {

TEST(SmoothScroll, StepsAreProportionalAndCapped)
{
    struct Case {
        const char* name;
        double delta;
        bool mac;
        double top;
    };
    // The view shows 0.50 to 0.75 of the content.
    const Case cases[] = {
        {"one notch down", -120, false, 0.52},    {"one notch up", 120, false, 0.48},
        {"fast wheel capped", -600, false, 0.53}, {"mac small", -3, true, 0.5075},
        {"mac capped", -20, true, 0.53},          {"button 5", -3, false, 0.5005},
    };
    // The visible span is 0.25. One notch of 120 moves 8% of it, 0.02, so 0.50 becomes 0.52; a
    // step is capped at 12%, 0.03, which is why -600 ends at 0.53 and not at 0.60. On a Mac one
    // unit is worth 1%, so -3 moves 0.0075 and -20 meets the same cap.
    for (const auto& c : cases) {
        EXPECT_NEAR(smooth_scroll_top(0.50, 0.75, c.delta, c.mac), c.top, 1e-9) << c.name;
    }
    // Never past the top or past the end.
    EXPECT_DOUBLE_EQ(smooth_scroll_top(0.0, 0.25, 120, false), 0.0);
    // The capped step would give 0.7712, but a span of 0.26 leaves 0.74 as the last possible top.
    EXPECT_DOUBLE_EQ(smooth_scroll_top(0.74, 1.0, -1200, false), 0.74);
    EXPECT_DOUBLE_EQ(smooth_scroll_top(0.0, 1.0, -120, false), 0.0);
}

// A column of fixed-height rows in the container's body.
QList<QWidget*> fill_rows(QWidget* body, int count, int height)
{
    // A second call on the same body appends to its layout, and the returned list holds only the
    // new rows. An existing layout has to be a QVBoxLayout, as the cast does not check it.
    auto* layout = body->layout() != nullptr ? static_cast<QVBoxLayout*>(body->layout()) : new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QList<QWidget*> rows;
    for (int i = 0; i < count; ++i) {
        auto* row = new QPushButton(QStringLiteral("row %1").arg(i), body);
        row->setFixedHeight(height);
        layout->addWidget(row);
        rows.append(row);
    }
    return rows;
}

void send_wheel(QWidget* target, int delta)
{
    const QPointF at(5, 5);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

void send_enter(QWidget* target)
{
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), target->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(target, &enter);
}

void send_leave(QWidget* target)
{
    // A leave event has no position, so a test moves the cursor beforehand to say where the
    // pointer went.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(target, &leave);
}

class Containers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keep the pointer away, so only the events a test sends count.
        QCursor::setPos(5000, 5000);
        window.move(100, 100);
        window.resize(600, 1000);
        layout = new QVBoxLayout(&window);
        // Without margins and spacing a lone container fills the window, which gives the wheel
        // test its canvas of 1000 px.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    void show_window()
    {
        window.show();
        ui_test::wait_until([this] { return window.isVisible(); });
        ui_test::pump(20);
    }
    QWidget window;
    QVBoxLayout* layout = nullptr;
};

TEST_F(Containers, PanelContentTakesTheFullWidthAndScrollsOnlyVertically)
{
    auto* panel = new ScrollablePanel(&window);
    layout->addWidget(panel);
    const auto rows = fill_rows(panel->body(), 40, 50);
    show_window();

    EXPECT_EQ(panel->body()->width(), panel->canvas()->width());
    EXPECT_EQ(panel->scroll_region_height(), 2000);
    for (int width : {820, 420}) {
        window.resize(width, 1000);
        ui_test::pump(20);
        EXPECT_EQ(panel->canvas()->width() + panel->scroll_bar()->width(), width);
        EXPECT_EQ(panel->body()->width(), panel->canvas()->width());
        EXPECT_EQ(rows.front()->width(), panel->canvas()->width());
    }
    const auto bars = panel->findChildren<QScrollBar*>();
    // The search is recursive, so a single vertical bar means that no horizontal one exists, even
    // hidden.
    ASSERT_EQ(bars.size(), 1);
    EXPECT_EQ(bars.front()->orientation(), Qt::Vertical);
    EXPECT_EQ(panel->fill(), qcolor(COLORS["bg"]));
    EXPECT_EQ(panel->radius(), 0);
}

TEST_F(Containers, KeyboardFocusBelowTheFoldIsScrolledIntoView)
{
    auto* panel = new ScrollablePanel(&window);
    panel->setFixedHeight(300);
    layout->addWidget(panel);
    layout->addStretch(1);
    const auto rows = fill_rows(panel->body(), 20, 40);
    show_window();
    window.activateWindow();
    // hasFocus() is true only in the active window, so the test cannot go on without activation.
    ASSERT_TRUE(ui_test::wait_until([this] { return window.isActiveWindow(); }));

    const auto in_view = [panel](QWidget* row) {
        const int top = row->mapTo(panel->canvas(), QPoint(0, 0)).y();
        return top >= 0 && top + row->height() <= panel->canvas()->height();
    };
    // The 300 px view shows part of 800 px. Going last, first, then row 10 at 400 to 440 px makes
    // each focus change need a scroll: down, up and down again.
    for (QWidget* row : {rows.last(), rows.first(), rows[10]}) {
        row->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(row->hasFocus());
        EXPECT_TRUE(ui_test::wait_until([&] { return in_view(row); })) << "row " << rows.indexOf(row);
    }
}

TEST_F(Containers, ShortOrEmptyContentDoesNotScroll)
{
    auto* panel = new ScrollablePanel(&window);
    auto* empty = new ScrollablePanel(&window);
    layout->addWidget(panel);
    layout->addWidget(empty);
    fill_rows(panel->body(), 3, 40);
    show_window();

    // Three rows of 40 px are less than the panel's height, so the view covers everything and the
    // wheel has nowhere to go.
    EXPECT_EQ(panel->scroll_region_height(), 120);
    EXPECT_EQ(panel->view(), std::make_pair(0.0, 1.0));
    send_enter(panel);
    send_wheel(panel->body(), -120);
    EXPECT_EQ(panel->view_offset(), 0);
    EXPECT_GE(empty->scroll_region_height(), 1);
}

TEST_F(Containers, WheelMovesByItsShareOfTheVisiblePart)
{
    auto* panel = new ScrollablePanel(&window);
    layout->addWidget(panel);
    const auto rows = fill_rows(panel->body(), 40, 100);  // 4000 px under a 1000 px view
    show_window();
    ASSERT_EQ(panel->canvas()->height(), 1000);

    panel->move_view_to(0.5);
    EXPECT_EQ(panel->view(), std::make_pair(0.5, 0.75));
    send_enter(panel);
    // Row 22 covers 2200 to 2300 px and is inside the view of 2000 to 3000. One notch is 8% of the
    // 1000 px view, so the offset grows by 80.
    send_wheel(rows[22], -120);
    EXPECT_EQ(panel->view_offset(), 2080);
    EXPECT_EQ(panel->scroll_bar()->value(), 2080);
    send_wheel(rows[22], 120);
    EXPECT_EQ(panel->view_offset(), 2000);
    // Each step is capped at 120 px, so 100 of them would go 12000 px; the offset has to stop at
    // 4000 minus 1000.
    for (int i = 0; i < 100; ++i) {
        send_wheel(rows[30], -600);
    }
    EXPECT_EQ(panel->view_offset(), 3000);  // the last row sits at the bottom edge, no further
}

TEST_F(Containers, WheelIsCapturedOnlyWhileThePointerIsInside)
{
    auto* first = new ScrollablePanel(&window);
    auto* second = new ScrollablePanel(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    const auto first_rows = fill_rows(first->body(), 40, 100);
    const auto second_rows = fill_rows(second->body(), 40, 100);
    show_window();

    send_wheel(first_rows[0], -120);
    EXPECT_EQ(first->view_offset(), 0) << "no capture before the pointer enters";

    send_enter(first);
    EXPECT_TRUE(first->wheel_active());
    // Leaving the card for one of its own rows keeps the wheel.
    QCursor::setPos(first_rows[1]->mapToGlobal(QPoint(10, 10)));
    // The cursor is already over a row, so the panel can tell this leave from a real departure.
    send_leave(first);
    EXPECT_TRUE(first->wheel_active());
    send_wheel(first_rows[1], -120);
    EXPECT_GT(first->view_offset(), 0);

    // Over the other container: the first lets go, the second takes over.
    QCursor::setPos(second_rows[0]->mapToGlobal(QPoint(10, 10)));
    send_leave(first);
    send_enter(second);
    EXPECT_FALSE(first->wheel_active());
    const int kept = first->view_offset();
    send_wheel(second_rows[0], -120);
    EXPECT_EQ(first->view_offset(), kept);
    EXPECT_GT(second->view_offset(), 0);
}

TEST_F(Containers, TableInsetsDefaultsAndScrolledHeader)
{
    auto* table = new DualScrollTable(&window, ScrollOptions().border(Qt::red, 1).minimum_width(700));
    layout->addWidget(table);
    auto* heading = new QLabel(QStringLiteral("Creator"), table->header());
    (new QVBoxLayout(table->header()))->addWidget(heading);
    fill_rows(table->body(), 30, 60);
    show_window();

    EXPECT_EQ(table->fill(), qcolor(COLORS["surface"]));
    EXPECT_EQ(table->radius(), 12);
    EXPECT_EQ(table->border_width(), 1);
    EXPECT_EQ(table->canvas()->geometry().topLeft(), QPoint(10, 10));
    // QRect::right() is the last pixel inside, one less than left plus width, hence the
    // corrections by 1 here and below.
    EXPECT_EQ(table->width() - table->scroll_bar()->geometry().right() - 1, 10);
    EXPECT_EQ(table->canvas()->geometry().right() + 1, table->scroll_bar()->geometry().left());
    EXPECT_EQ(table->inner()->width(), table->canvas()->width());
    EXPECT_EQ(table->header()->width(), table->canvas()->width() - 4);

    const int header_y = table->header()->mapTo(table->canvas(), QPoint(0, 0)).y();
    EXPECT_EQ(header_y, 2);
    table->move_view_to(0.5);
    EXPECT_LT(table->header()->mapTo(table->canvas(), QPoint(0, 0)).y(), header_y) << "the header scrolls away";
}

TEST_F(Containers, ClearBodyEmptiesAndShowsTheTopEvenFromARowButton)
{
    auto* table = new DualScrollTable(&window);
    layout->addWidget(table);
    auto rows = fill_rows(table->body(), 40, 60);
    // The stretch is a layout item without a widget; the count of 2 at the end shows that clearing
    // removes it too.
    static_cast<QVBoxLayout*>(table->body()->layout())->addStretch(1);
    show_window();
    table->move_view_to(0.5);
    ASSERT_GT(table->view_offset(), 0);

    // A row's own button refreshes the list: the usual way clear_body is reached.
    QObject::connect(static_cast<QPushButton*>(rows[25]), &QPushButton::clicked, table, [table] {
        // This runs inside the clicked signal of a row being cleared, so that button has to stay
        // alive until click() returns.
        table->clear_body();
        fill_rows(table->body(), 2, 60);
    });
    static_cast<QPushButton*>(rows[25])->click();
    ui_test::pump(30);

    EXPECT_EQ(table->view_offset(), 0);
    EXPECT_EQ(table->body()->findChildren<QPushButton*>().size(), 2);
    EXPECT_EQ(table->body()->layout()->count(), 2);
    EXPECT_LT(table->scroll_region_height(), 200);
}

TEST_F(Containers, SyncPicksUpNewContentWhenIdle)
{
    auto* panel = new ScrollablePanel(&window);
    layout->addWidget(panel);
    fill_rows(panel->body(), 2, 50);
    show_window();
    ASSERT_EQ(panel->scroll_region_height(), 100);
    // Appended to the first two rows: 12 rows of 50 px make 600.
    fill_rows(panel->body(), 10, 50);
    panel->sync();
    EXPECT_TRUE(ui_test::wait_until([panel] { return panel->scroll_region_height() == 600; }));
}

TEST_F(Containers, ForcePaintKeepsTheView)
{
    auto* panel = new ScrollablePanel(&window);
    layout->addWidget(panel);
    fill_rows(panel->body(), 40, 100);
    show_window();
    // With 4000 px of rows in a 1000 px view, 0.75 is the furthest the view can go.
    for (double first : {0.0, 0.3, 0.75}) {
        panel->move_view_to(first);
        const int before = panel->view_offset();
        panel->force_paint();
        EXPECT_EQ(panel->view_offset(), before) << first;
        EXPECT_TRUE(panel->body()->isVisible());
    }
}

}  // namespace
}  // namespace orvella::gui
