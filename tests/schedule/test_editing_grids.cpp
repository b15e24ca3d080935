// The editing grids driven through their widgets: typing into the editors'
// cell editor, the command buttons, keys, clicks and double-clicks.
#include "schedule/ScheduleDocument.h"
#include "schedule/StringGrid.h"
#include "support/MainWindowFixture.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QDir>
#include <QTest>

using namespace cantrel;
using namespace cantrel::test;

namespace {

// Each test builds its own Grids, so every test drives a freshly started main window. The
// constructor stops the whole run with qFatal rather than failing one check, because no later step
// can work without a started, visible window.
struct Grids : MainWindowFixture {
    // Taken from form in the constructor and used by every helper and test.
    MainWindow* w = nullptr;

    Grids() {
        if (!start())
            qFatal("start-up failed");
        w = form.get();
        w->show();
        // Clicks at cellCenter and focus changes need a mapped window whose grids have been laid
        // out. Waiting for exposure keeps the first key or mouse event from arriving before the
        // grids have sizes.
        if (!QTest::qWaitForWindowExposed(w))
            qFatal("window not exposed");
    }

    // The cell editor that is open in an editor grid.
    QLineEdit* cellEditor(StringGrid* grid) {
        // Qt parents an item view's cell editors to its viewport, so the open one is looked for
        // there. An editor that exists but is hidden does not count, and null means no editor is
        // open.
        for (QLineEdit* e : grid->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }

    // Types into column col of an editor grid as the operator would.
    void type(StringGrid* grid, int col, const QString& text) {
        // Focus comes first, so setCol reaches a grid that can open its editor by itself on
        // entering a column, as maskedTimeStartsFromZero relies on. Only when none opened is one
        // asked for with edit on the current index.
        grid->setFocus();
        grid->setCol(col);
        QLineEdit* editor = cellEditor(grid);
        if (!editor) {
            grid->edit(grid->currentIndex());
            editor = cellEditor(grid);
        }
        // A failed check returns from this helper only: QTest records the failure, but the calling
        // test carries on.
        QVERIFY2(editor, "no cell editor open");
        // Select-all then Backspace empties whatever the cell held. In the masked time cell this
        // leaves blanks between the separators, so typing "120000" fills them in order and reads
        // back "12:00:00".
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Backspace);
        // keyClicks sends one key event per character, so the mask and the editor see the text as
        // if it were typed.
        QTest::keyClicks(editor, text);
    }

    // Fills the day editor and presses a command button.
    void enterRow(const QString& time, const QString& output, const QString& comment,
                  QPushButton* button) {
        // Columns 1 to 3 hold time, output and comment, as the rowCells checks show. The mark
        // column 0 and the file column 4 are left as they were.
        type(w->dayEditGrid, 1, time);
        type(w->dayEditGrid, 2, output);
        type(w->dayEditGrid, 3, comment);
        // The button's command reads the editor's row, so all three cells must be typed before the
        // click.
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QStringList column(int col) const {
        QStringList out;
        // Starts at row 1 to skip the header row. A document holding only its blank placeholder
        // row gives one empty string, and after inserting 07:30 and 12:00, column(1) gives
        // {"07:30:00", "12:00:00"}.
        for (int r = 1; r < w->dayGrid->rowCount(); ++r)
            out << w->dayGrid->cell(col, r);
        return out;
    }

    QPoint cellCenter(StringGrid* grid, int col, int row) const {
        // Grid rows count the fixed header rows and model rows do not, so row 1 of a grid with one
        // fixed row is model row 0. visualRect is in viewport coordinates, which is why the tests
        // send their clicks to viewport().
        return grid->visualRect(grid->model()->index(row - grid->fixedRows(), col)).center();
    }
};

} // namespace

class TestEditingGrids : public QObject {
    Q_OBJECT
private slots:
    void maskedTimeStartsFromZero();
    void insertFillsPlaceholderThenAddsInTimeOrder();
    void failuresAreShown();
    void insertKeepsBlanksModifyTrims();
    void modifyMovesRowAndKeepsSelection();
    void removeAndDeleteKey();
    void arrowKeysWalkTheGrid();
    void typingInADocumentGridChangesNothing();
    void enterAndDoubleClickAnywhereExecute();
    void selectingADayLeavesTheCalendarUnmodified();
    void dayEditorSkipsMarkColumn();
    void mediaButtonFillsEditorOnly();
    void monthEditorWritesThrough();
    void monthDoubleClickAndEnterLoadTheDay();
    void columnWidthsAndScrollFollow();
};

void TestEditingGrids::maskedTimeStartsFromZero() {
    Grids g;
    g.w->dayEditGrid->setFocus();
    g.w->dayEditGrid->setCol(1);
    // No edit call is made here: entering column 1 with focus already opens the masked editor,
    // which shows zeros before anything is typed.
    QLineEdit* editor = g.cellEditor(g.w->dayEditGrid);
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("00:00:00"));
    QCOMPARE(editor->inputMask(), QStringLiteral("99:99:99"));
    // With the cursor at the start, the four digits overwrite hours and minutes and the seconds
    // keep their zeros, giving 08:30:00.
    editor->setCursorPosition(0);
    QTest::keyClicks(editor, QStringLiteral("0830"));
    // The editor grid's cell follows the open editor while typing, before anything is committed.
    QCOMPARE(g.w->dayEditGrid->cell(1, 0), QStringLiteral("08:30:00"));
    // Typing in the day editor changes nothing but the editor.
    QVERIFY(!g.w->daySchedule().isModified());
    QCOMPARE(g.w->dayGrid->cell(1, 1), QString());
}

void TestEditingGrids::insertFillsPlaceholderThenAddsInTimeOrder() {
    Grids g;
    // The document starts with one blank placeholder row. The first insert fills that row instead
    // of adding one, so rowCount stays 2, header included.
    g.enterRow("120000", "3", "noon", g.w->insertButton);
    QCOMPARE(g.w->dayGrid->rowCount(), 2);
    QCOMPARE(g.w->dayGrid->rowCells(1), (QStringList{"", "12:00:00", "3", "noon", ""}));
    QVERIFY(g.w->daySchedule().isModified());

    // Earlier than every row: lands on row 1, selected, shown in the editor.
    g.enterRow("073000", "1", "early", g.w->insertButton);
    QCOMPARE(g.column(1), (QStringList{"07:30:00", "12:00:00"}));
    QCOMPARE(g.w->dayGrid->row(), 1);
    QCOMPARE(g.w->dayEditGrid->rowCells(0), (QStringList{"", "07:30:00", "1", "early", ""}));
    // Neither insert showed the operator a message or a question through the prompter.
    QVERIFY(g.prompter.takeShown().isEmpty());
}

// The rules' failures reach the operator: the program's own text in a plain
// box, the time that does not read in the general error display.
void TestEditingGrids::failuresAreShown() {
    Grids g;
    // The insert is refused with "Wrong profile number" and the modify for its time, which gives
    // the two shown entries in that order. The document keeps only its placeholder and stays
    // unmodified.
    g.enterRow("101010", "17", "x", g.w->insertButton);
    g.enterRow("250000", "1", "x", g.w->modifyButton);
    const auto shown = g.prompter.takeShown();
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].kind, QStringLiteral("message"));
    QCOMPARE(shown[0].caption, QStringLiteral("Cantrel"));
    QCOMPARE(shown[0].text, QStringLiteral("Wrong profile number"));
    QCOMPARE(shown[1].kind, QStringLiteral("error"));
    QCOMPARE(shown[1].caption, QStringLiteral("Cantrel"));
    QCOMPARE(shown[1].text, QStringLiteral("'25:00:00' is not a valid time"));
    QCOMPARE(g.column(1), QStringList{QString()});
    QVERIFY(!g.w->daySchedule().isModified());
}

void TestEditingGrids::insertKeepsBlanksModifyTrims() {
    Grids g;
    g.enterRow("080000", "1", "first", g.w->insertButton);
    // Insert stores the output's leading space and the spaces around the comment exactly as typed.
    g.enterRow("090000", " 2", "  padded  ", g.w->insertButton);
    QCOMPARE(g.w->dayGrid->rowCells(2), (QStringList{"", "09:00:00", " 2", "  padded  ", ""}));
    // Modify without retyping rewrites the selected row from the editor. That is row 2, because
    // the insert selected it, and both fields are trimmed in the document and in the editor.
    QTest::mouseClick(g.w->modifyButton, Qt::LeftButton);
    QCOMPARE(g.w->dayGrid->rowCells(2), (QStringList{"", "09:00:00", "2", "padded", ""}));
    QCOMPARE(g.w->dayEditGrid->rowCells(0), (QStringList{"", "09:00:00", "2", "padded", ""}));
}

void TestEditingGrids::modifyMovesRowAndKeepsSelection() {
    Grids g;
    // Each comment is the raw typed text, such as "080000", so rows stay recognisable after the
    // time column is formatted and resorted.
    for (const char* t : {"080000", "090000", "100000"})
        g.enterRow(t, "", t, g.w->insertButton);
    // A click on row 1 selects it and loads it into the editor.
    QTest::mouseClick(g.w->dayGrid->viewport(), Qt::LeftButton, {},
                      g.cellCenter(g.w->dayGrid, 3, 1));
    QCOMPARE(g.w->dayGrid->row(), 1);
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("080000"));
    // Marks column 0 of the row about to change; the check after the modify shows the mark is
    // cleared.
    g.w->dayGrid->setCell(0, 1, QStringLiteral("+"));
    g.type(g.w->dayEditGrid, 1, "113000");
    // 11:30 sorts after 10:00, so the row moves from 1 to 3. The selection moves with it, and the
    // editor still holds that row's comment.
    QTest::mouseClick(g.w->modifyButton, Qt::LeftButton);
    QCOMPARE(g.column(1), (QStringList{"09:00:00", "10:00:00", "11:30:00"}));
    QCOMPARE(g.w->dayGrid->row(), 3);
    QCOMPARE(g.w->dayGrid->cell(0, 3), QString());
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("080000"));
}

void TestEditingGrids::removeAndDeleteKey() {
    Grids g;
    // With a single row, remove leaves it in place: column 3 still reads "only".
    g.enterRow("080000", "", "only", g.w->insertButton);
    QTest::mouseClick(g.w->removeButton, Qt::LeftButton);
    QCOMPARE(g.column(3), QStringList{"only"});

    g.enterRow("090000", "", "second", g.w->insertButton);
    g.enterRow("100000", "", "third", g.w->insertButton);
    // Cleared so that the check below shows the removal itself marks the schedule modified.
    g.w->daySchedule().setModified(false);
    // Row 2 is "second". Once it goes, "third" moves up into row 2, which stays selected and is
    // loaded into the editor.
    g.w->dayGrid->setRow(2);
    QTest::mouseClick(g.w->removeButton, Qt::LeftButton);
    QCOMPARE(g.column(3), (QStringList{"only", "third"}));
    QVERIFY(g.w->daySchedule().isModified());
    QCOMPARE(g.w->dayGrid->row(), 2);
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("third"));

    // The last row goes: the selection moves up with the editor.
    QTest::mouseClick(g.w->removeButton, Qt::LeftButton);
    QCOMPARE(g.w->dayGrid->row(), 1);
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("only"));

    // Delete in the focused day grid removes the selected row like the remove button does: "only"
    // goes and "third" becomes row 1.
    g.enterRow("100000", "", "third", g.w->insertButton);
    g.w->dayGrid->setFocus();
    g.w->dayGrid->setRow(1);
    QTest::keyClick(g.w->dayGrid, Qt::Key_Delete);
    QCOMPARE(g.column(3), QStringList{"third"});
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("third"));
    QVERIFY(g.prompter.takeShown().isEmpty());
}

void TestEditingGrids::arrowKeysWalkTheGrid() {
    Grids g;
    for (const char* t : {"080000", "090000"})
        g.enterRow(t, "", t, g.w->insertButton);
    g.w->dayGrid->setRow(1);
    // Row 1 is selected and its comment is overwritten in the editor, but nothing is inserted.
    g.type(g.w->dayEditGrid, 3, "typed, not inserted");
    QLineEdit* editor = g.cellEditor(g.w->dayEditGrid);
    // Up on the first data row does not move, and the editor is not reloaded, so the typed text
    // stays.
    QTest::keyClick(editor, Qt::Key_Up);
    QCOMPARE(g.w->dayGrid->row(), 1);
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("typed, not inserted"));
    // Down moves to row 2 and loads it, which drops the typed comment in favour of "090000".
    QTest::keyClick(editor, Qt::Key_Down);
    QCOMPARE(g.w->dayGrid->row(), 2);
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("090000"));
    // Down on the last row stays there. Up then reloads row 1 from the document, which never
    // received the typed text.
    QTest::keyClick(g.cellEditor(g.w->dayEditGrid), Qt::Key_Down);
    QCOMPARE(g.w->dayGrid->row(), 2);
    QTest::keyClick(g.cellEditor(g.w->dayEditGrid), Qt::Key_Up);
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("080000"));
    QVERIFY(!g.w->dayGrid->cell(3, 1).contains("typed"));
}

void TestEditingGrids::typingInADocumentGridChangesNothing() {
    Grids g;
    // Every comment starts with "1", so a keyboard search on the key 1 would find a row; the
    // checks below show that no search happens.
    for (const char* t : {"080000", "090000", "100000"})
        g.enterRow(t, "", QStringLiteral("1 %1").arg(QLatin1String(t)), g.w->insertButton);
    g.w->dayGrid->setRow(3);
    g.type(g.w->dayEditGrid, 3, "typed, not inserted");

    // Letters and digits do not search the rows, Left and Right do not walk
    // the cells: the selection stays and the editor keeps what was typed.
    g.w->dayGrid->setFocus();
    for (int key : {int(Qt::Key_1), int(Qt::Key_0), int(Qt::Key_T), int(Qt::Key_Space),
                    int(Qt::Key_Left), int(Qt::Key_Right), int(Qt::Key_Home)})
        QTest::keyClick(g.w->dayGrid, Qt::Key(key));
    QCOMPARE(g.w->dayGrid->row(), 3);
    QCOMPARE(g.w->dayEditGrid->cell(3, 0), QStringLiteral("typed, not inserted"));
    QCOMPARE(g.column(3), (QStringList{"1 080000", "1 090000", "1 100000"}));

    g.w->monthGrid->setFocus();
    // The month grid also keeps its row when a digit is typed.
    g.w->monthGrid->setRow(5);
    QTest::keyClicks(g.w->monthGrid, "1");
    QCOMPARE(g.w->monthGrid->row(), 5);

    // Tab leaves the grid for the next control instead of walking its cells.
    g.w->activateWindow();
    // The window is activated so that focus set on the grid is real focus, and QTRY waits until it
    // has arrived before Tab is sent.
    g.w->dayGrid->setFocus();
    QTRY_VERIFY(g.w->dayGrid->hasFocus());
    const int col = g.w->dayGrid->col();
    QTest::keyClick(g.w->dayGrid, Qt::Key_Tab);
    QVERIFY(!g.w->dayGrid->hasFocus());
    QCOMPARE(g.w->dayGrid->col(), col);
}

void TestEditingGrids::enterAndDoubleClickAnywhereExecute() {
    Grids g;
    // The file only has to exist. Its path is put straight into the file column of row 1.
    g.write("bell.wav", "");
    g.enterRow("080000", "0", "bell", g.w->insertButton);
    g.w->dayGrid->setCell(4, 1, g.path("bell.wav"));
    StringGrid* grid = g.w->dayGrid;

    const QString bell = g.path("bell.wav");
    g.w->dayGrid->setFocus();
    // Return executes the selected row, and each execution adds the same path once. QTRY polls
    // because the opener may be reached after the key event returns.
    QTest::keyClick(grid, Qt::Key_Return);
    QTRY_COMPARE(g.opener.openedSoFar(), QStringList{bell});

    // A cell, the empty area below the rows, and the header.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, g.cellCenter(grid, 3, 1));
    QTRY_COMPARE(g.opener.openedSoFar(), QStringList(2, bell));
    // A point 4 pixels above the viewport's bottom lies below the single row, in the empty area.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                       QPoint(grid->viewport()->width() / 2, grid->viewport()->height() - 4));
    QTRY_COMPARE(g.opener.openedSoFar(), QStringList(3, bell));
    // The point lies inside the header's own viewport, not the grid's.
    QTest::mouseDClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(60, 5));
    QTRY_COMPARE(g.opener.openedSoFar(), QStringList(4, bell));
    // Only the left button.
    QTest::mouseDClick(grid->viewport(), Qt::RightButton, {}, g.cellCenter(grid, 3, 1));
    // A right double-click must change nothing, and there is no condition to poll for that, so the
    // test waits a fixed 100 ms before checking the count is still four.
    QTest::qWait(100);
    QCOMPARE(g.opener.openedSoFar(), QStringList(4, bell));
}

void TestEditingGrids::selectingADayLeavesTheCalendarUnmodified() {
    Grids g;
    // Row 7 gets a file directly, so any write-back from the editor into it would show.
    g.w->monthGrid->setCell(2, 7, QStringLiteral("sat.24h"));
    // Focus on the month editor while row 7 is selected opens its cell editor, which is checked
    // next.
    g.w->monthEditGrid->setFocus();
    g.w->monthGrid->setRow(7);
    QVERIFY(g.cellEditor(g.w->monthEditGrid));
    // The selection moves by a click to row 3, then by Down to row 4.
    QTest::mouseClick(g.w->monthGrid->viewport(), Qt::LeftButton, {},
                      g.cellCenter(g.w->monthGrid, 2, 3));
    QCOMPARE(g.w->monthGrid->row(), 3);
    g.w->monthGrid->setFocus();
    QTest::keyClick(g.w->monthGrid, Qt::Key_Down);
    QCOMPARE(g.w->monthGrid->row(), 4);
    // The selection goes back to row 7, then changes to row 9 while the editor has focus, and then
    // focus leaves the editor. None of these steps may write the editor's text into row 7 or mark
    // the calendar modified.
    g.w->monthGrid->setRow(7);
    g.w->monthEditGrid->setFocus();
    g.w->monthGrid->setRow(9);
    g.w->dayGrid->setFocus();
    // The editor shows day 9 with an empty file column.
    QCOMPARE(g.w->monthEditGrid->rowCells(0), (QStringList{"", "9", ""}));
    QCOMPARE(g.w->monthGrid->cell(2, 7), QStringLiteral("sat.24h"));
    QVERIFY(!g.w->monthCalendar().isModified());
}

void TestEditingGrids::dayEditorSkipsMarkColumn() {
    Grids g;
    StringGrid* e = g.w->dayEditGrid;
    e->setFocus();
    e->setCol(1);
    // Backtab from the time column wraps to the file column 4, skipping the mark column 0. Tab
    // from 4 wraps back to 1, and a click on column 0 lands on column 4.
    QTest::keyClick(g.cellEditor(e), Qt::Key_Backtab);
    QCOMPARE(e->col(), 4);
    QTest::keyClick(g.cellEditor(e), Qt::Key_Tab);
    QCOMPARE(e->col(), 1);
    QTest::mouseClick(e->viewport(), Qt::LeftButton, {}, g.cellCenter(e, 0, 0));
    QCOMPARE(e->col(), 4);

    // The month editor types only into its file column.
    StringGrid* m = g.w->monthEditGrid;
    QTest::mouseClick(m->viewport(), Qt::LeftButton, {}, g.cellCenter(m, 1, 0));
    QCOMPARE(m->col(), 2);
}

void TestEditingGrids::mediaButtonFillsEditorOnly() {
    Grids g;
    g.enterRow("080000", "", "a", g.w->insertButton);
    g.enterRow("090000", "", "b", g.w->insertButton);
    g.w->daySchedule().setModified(false);
    // The prompter answers the next open-file request with this path and records the request,
    // whose filter is checked next.
    g.prompter.openAnswers = {g.path("bell.wav")};
    QTest::mouseClick(g.w->browseMediaButton, Qt::LeftButton);
    QCOMPARE(g.prompter.openRequests.last().filter, QStringLiteral("any file|*.*"));
    QCOMPARE(g.w->dayEditGrid->cell(4, 0), g.path("bell.wav"));
    // The file reaches the editor only. Row 2, selected after the inserts, keeps an empty file
    // column, and the schedule stays unmodified.
    QCOMPARE(g.w->dayGrid->cell(4, 2), QString());
    QVERIFY(!g.w->daySchedule().isModified());
    // Selecting row 1 reloads the editor, so the path that was never applied is dropped.
    g.w->dayGrid->setRow(1);
    QCOMPARE(g.w->dayEditGrid->cell(4, 0), QString());
    QVERIFY(!g.w->daySchedule().isModified());
}

void TestEditingGrids::monthEditorWritesThrough() {
    Grids g;
    g.w->monthGrid->setRow(7);
    QCOMPARE(g.w->monthEditGrid->rowCells(0), (QStringList{"", "7", ""}));
    // Marks row 7; the rowCells check after one key shows column 0 cleared by the write.
    g.w->monthGrid->setCell(0, 7, QStringLiteral("+"));
    g.w->monthEditGrid->setFocus();
    QLineEdit* editor = g.cellEditor(g.w->monthEditGrid);
    QVERIFY(editor);
    // A single key in the month editor already reaches the calendar: it is marked modified and row
    // 7 reads "s", the key typed without Shift.
    QTest::keyClick(editor, Qt::Key_S);
    QVERIFY(g.w->monthCalendar().isModified());
    QCOMPARE(g.w->monthGrid->rowCells(7), (QStringList{"", "7", "s"}));
    QTest::keyClicks(editor, "at.24h");
    QCOMPARE(g.w->monthGrid->cell(2, 7), QStringLiteral("sat.24h"));

    // Cleared so the browse button's own write can be seen marking the calendar again.
    g.w->monthCalendar().setModified(false);
    g.w->monthGrid->setRow(8);
    g.prompter.openAnswers = {g.path("sun.24h")};
    // Unlike the media button, this button puts the chosen file straight into row 8 of the
    // calendar.
    QTest::mouseClick(g.w->browseDayFileButton, Qt::LeftButton);
    QCOMPARE(g.prompter.openRequests.last().filter, QStringLiteral(".24h files|*.24h"));
    QCOMPARE(g.w->monthGrid->cell(2, 8), g.path("sun.24h"));
    QVERIFY(g.w->monthCalendar().isModified());
}

void TestEditingGrids::monthDoubleClickAndEnterLoadTheDay() {
    Grids g;
    g.write("three.24h", "03:00:00,3,three\r\n");
    g.w->monthGrid->setCell(2, 3, g.path("three.24h"));
    // A modified day schedule makes a load ask whether to save; the first case must not ask.
    g.w->daySchedule().setModified(true);

    // A day without an entry: the message, no question, nothing touched.
    const QPoint day2 = g.cellCenter(g.w->monthGrid, 2, 2);
    QTest::mouseClick(g.w->monthGrid->viewport(), Qt::LeftButton, {}, day2);
    QTest::mouseDClick(g.w->monthGrid->viewport(), Qt::LeftButton, {}, day2);
    QCOMPARE(g.prompter.takeTexts(), QStringList{".24h file don't specified"});
    QCOMPARE(g.w->dayGroupBox->title(), QStringLiteral("Untitled.24h"));

    // No is queued as the answer to the save question, so the day loads without saving; that
    // question is the only prompt shown.
    g.prompter.answers = {Answer::No};
    g.w->monthGrid->setFocus();
    g.w->monthGrid->setRow(3);
    QTest::keyClick(g.w->monthGrid, Qt::Key_Return);
    QCOMPARE(g.prompter.takeShown().size(), 1);
    QCOMPARE(g.w->dayGroupBox->title(), g.path("three.24h"));
    QCOMPARE(g.column(3), QStringList{"three"});

    // A name without a folder is the file beside the calendar, wherever the
    // window was started; the title is its full path however it was named.
    QVERIFY(QDir().mkpath(g.path("station")));
    // The calendar in station names its day file without a folder, and is loaded by its full path
    // while the current folder is elsewhere.
    g.write("station/four.24h", "04:00:00,4,four\r\n");
    g.write("station/month.31d", "4 four.24h\r\n");
    g.w->monthCalendar().setModified(false);
    g.w->loadMonthCalendar(g.path("station/month.31d"));
    g.w->monthGrid->setRow(4);
    QTest::keyClick(g.w->monthGrid, Qt::Key_Return);
    QCOMPARE(g.w->daySchedule().name(), g.path("station/four.24h"));
    QCOMPARE(g.w->dayGroupBox->title(), g.path("station/four.24h"));
    QCOMPARE(g.column(3), QStringList{"four"});
    // The current folder is switched to station only around the load of the bare name, and
    // restored before the title check.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(g.path("station")));
    g.w->loadDaySchedule(QStringLiteral("four.24h"));
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(g.w->dayGroupBox->title(), g.path("station/four.24h"));
}

void TestEditingGrids::columnWidthsAndScrollFollow() {
    Grids g;
    QHeaderView* header = g.w->dayGrid->horizontalHeader();
    // Resizing a section by itself leaves the editor's column at its earlier width. The width is
    // copied when the mouse is released on the header.
    header->resizeSection(3, 300);
    QCOMPARE(g.w->dayEditGrid->colWidth(3), 128);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(g.w->dayEditGrid->colWidth(3), 300);
    // The editor's own widths are not copied back.
    const int timeWidth = g.w->dayGrid->colWidth(1);
    // A wider editor column is overwritten with the grid's width on the next release, while the
    // grid keeps its own width.
    g.w->dayEditGrid->setColWidth(1, timeWidth + 40);
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(g.w->dayGrid->colWidth(1), timeWidth);
    QCOMPARE(g.w->dayEditGrid->colWidth(1), timeWidth);

    // All five columns are widened in both grids so the day grid can scroll horizontally, and QTRY
    // waits until its scroll bar has a range.
    for (int c = 0; c < 5; ++c) {
        g.w->dayGrid->setColWidth(c, 300);
        g.w->dayEditGrid->setColWidth(c, 300);
    }
    QTRY_VERIFY(g.w->dayGrid->horizontalScrollBar()->maximum() > 0);
    // The first shown column follows in both directions, from the grid to the editor and back.
    g.w->dayGrid->setLeftCol(2);
    QCOMPARE(g.w->dayEditGrid->leftCol(), 2);
    g.w->dayEditGrid->setLeftCol(1);
    QCOMPARE(g.w->dayGrid->leftCol(), 1);
}

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(TestEditingGrids)
#include "test_editing_grids.moc"
