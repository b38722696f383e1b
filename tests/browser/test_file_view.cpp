// The file list: order by each column both ways from header clicks, the size
// and time texts, hidden files, the view modes sharing model and selection,
// the selection summary, opening a row, and the properties dialog's texts.
#include "BrowserSettings.h"
#include "DialogTemplate.h"
#include "FileListModel.h"
#include "FileView.h"
#include "Formatters.h"
#include "PropertiesDlg.h"
#include "ResourceIds.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace {

// Number and date texts of one locale, read once by the formatters.
const bool kLocaleSet = (QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)), true);

// 100-ns intervals since 1601 of a UTC time.
quint64 FileTime(int y, int mo, int d, int h, int mi, int s = 0)
{
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    // Milliseconds become 100-ns units by the factor 10000, and the constant is the distance from
    // 1601 to 1970. The start of 1970 therefore gives the constant itself, and one second later
    // gives 10,000,000 more.
    return quint64(t.toMSecsSinceEpoch()) * 10000 + 116444736000000000ULL;
}

// A made-up address that only serves as a non-null value to hand to ShowFolder. Nothing may
// dereference it.
AS3_Connection *const kConnection = reinterpret_cast<AS3_Connection *>(0x2000);

// Gives each test a root with one folder, Docs, and a view that shows nothing until the test calls
// ShowFolder. The view is a member, so it is constructed before SetUp and destroyed after
// TearDown, both outside the time in which g_browserSettings points to this fixture's settings.
class FileViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_browserSettings = &settings;
        root.name.clear();
        docs = new FolderItem;
        docs->name = QStringLiteral("Docs");
        // The link between folder and root is set by hand in both directions, here and in the
        // append below.
        docs->parent = &root;
        root.children.append(docs);
    }
    // The settings die with the fixture, so the global pointer must not outlive them.
    void TearDown() override { g_browserSettings = nullptr; }

    // Changes only the folder tree and does not tell the view. Tests therefore add their files
    // before ShowFolder, or would have to call FillList afterwards.
    FileItem *AddFile(const QString &name, quint64 size, quint64 time = 0)
    {
        auto *file = new FileItem;
        file->name = name;
        file->size = size;
        file->modified = time;
        file->parent = docs;
        docs->children.append(file);
        return file;
    }
    // Reads the names in the model's row order, which is the order the list shows.
    QStringList Names() const
    {
        QStringList names;
        for (const FileItem *item : view.Model()->Items())
            names << item->name;
        return names;
    }
    // Clicks the middle of the column's header, away from the edges where a press would start
    // resizing. The position comes from the header's current layout, so the view has to be sized
    // and shown first.
    void ClickHeader(int column)
    {
        QHeaderView *header = view.DetailsControl()->header();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // Clears once and then adds row by row with Select; ClearAndSelect would leave only the last
    // row. The Rows flag takes in all columns, which isRowSelected needs to answer true.
    void SelectRows(std::initializer_list<int> rows)
    {
        view.SelectionModel()->clearSelection();
        for (int row : rows)
            view.SelectionModel()->select(view.Model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    BrowserSettings settings;
    FolderItem root{true};
    FolderItem *docs = nullptr;
    // Declared last so that it is destroyed first, while the folder items it shows still exist.
    CFileView view;
};

TEST_F(FileViewTest, HeaderClicksSortByEachColumnBothWays)
{
    // Name, size and date each give a different ascending order (A b c, A c b and c b A), so a
    // sort by the wrong column cannot go unnoticed.
    AddFile("b.txt", 300, FileTime(2026, 1, 2, 0, 0));
    AddFile("A.txt", 100, FileTime(2026, 1, 3, 0, 0));
    AddFile("c.txt", 200, FileTime(2026, 1, 1, 0, 0));
    view.resize(600, 300);
    view.show();
    view.ShowFolder("b", kConnection, docs);
    struct Step {
        int click;  // -1: none (the initial order)
        int column;
        Qt::SortOrder order;
        QStringList names;
    };
    // The steps build on each other: a click on a new column starts ascending, and a second click
    // on the same column turns the order round. The table must therefore stay in this sequence.
    const std::vector<Step> steps = {
        {-1, 0, Qt::AscendingOrder, {"A.txt", "b.txt", "c.txt"}},
        {1, 1, Qt::AscendingOrder, {"A.txt", "c.txt", "b.txt"}},
        {1, 1, Qt::DescendingOrder, {"b.txt", "c.txt", "A.txt"}},
        {2, 2, Qt::AscendingOrder, {"c.txt", "b.txt", "A.txt"}},
        {2, 2, Qt::DescendingOrder, {"A.txt", "b.txt", "c.txt"}},
        {0, 0, Qt::AscendingOrder, {"A.txt", "b.txt", "c.txt"}},
        {0, 0, Qt::DescendingOrder, {"c.txt", "b.txt", "A.txt"}},
    };
    for (const Step &step : steps) {
        if (step.click >= 0)
            ClickHeader(step.click);
        SCOPED_TRACE(step.names.join(' ').toStdString());
        EXPECT_EQ(Names(), step.names);
        EXPECT_EQ(view.SortColumn(), step.column);
        // The arrow in the header has to agree with the order of the list, also before the first
        // click.
        EXPECT_EQ(view.DetailsControl()->header()->sortIndicatorSection(), step.column);
        EXPECT_EQ(view.DetailsControl()->header()->sortIndicatorOrder(), step.order);
    }
}

TEST_F(FileViewTest, AQuickSecondClickOnAHeaderTurnsTheOrderRound)
{
    AddFile("a", 2);
    AddFile("b", 1);
    view.resize(600, 300);
    view.show();
    view.ShowFolder("b", kConnection, docs);
    // As the window system sends two quick clicks: the second press is a double click.
    QHeaderView *header = view.DetailsControl()->header();
    const QPoint at(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // b has size 1 and a has size 2, so the first click, ascending by size, moves b to the top.
    EXPECT_EQ(Names(), (QStringList{"b", "a"}));
    // If the header ignored double clicks, this second press would be lost and the order would
    // stay ascending.
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(Names(), (QStringList{"a", "b"}));
    EXPECT_FALSE(view.IsAscending());
}

TEST_F(FileViewTest, ManyEqualSizesSortDescendingInAValidOrder)
{
    // Only the sizes 0, 1 and 2 occur, so each is shared by more than 160 files. A descending
    // comparison made by negating the ascending one would call two equal files each smaller than
    // the other, which std::sort does not allow.
    for (int i = 0; i < 500; ++i)
        AddFile(QStringLiteral("f%1").arg(i), quint64(i % 3));
    view.ShowFolder("b", kConnection, docs);
    // Calls the click handler directly, as the view is not shown here. The first call sorts by
    // size ascending, the second turns it to descending.
    view.OnColumnClick(1);
    view.OnColumnClick(1);
    const QVector<FileItem *> &items = view.Model()->Items();
    ASSERT_EQ(items.size(), 500);
    // With a strict comparison, neighbours of equal size pass in either order, so this checks the
    // sizes alone.
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                               [](const FileItem *a, const FileItem *b) { return a->size > b->size; }));
}

// Equal sizes or dates fall back to the name, in the column's direction.
TEST_F(FileViewTest, TiesInASortFallBackToTheName)
{
    // The mixed case of the names matters: by character code D would come before c, while the
    // expected order B, c, D ignores case.
    AddFile("c.txt", 5, FileTime(2026, 1, 1, 0, 0));
    AddFile("B.txt", 5, FileTime(2026, 1, 1, 0, 0));
    AddFile("a.txt", 9, FileTime(2026, 1, 2, 0, 0));
    AddFile("D.txt", 5, FileTime(2026, 1, 1, 0, 0));
    view.ShowFolder("b", kConnection, docs);
    const struct {
        int column;
        bool ascending;
        QStringList names;
    } cases[] = {
        {1, true, {"B.txt", "c.txt", "D.txt", "a.txt"}},
        {1, false, {"a.txt", "D.txt", "c.txt", "B.txt"}},
        {2, true, {"B.txt", "c.txt", "D.txt", "a.txt"}},
        {2, false, {"a.txt", "D.txt", "c.txt", "B.txt"}},
    };
    for (const auto &c : cases) {
        // Column and direction are packed into one number, so 11 is the size column ascending and
        // 20 the date column descending.
        SCOPED_TRACE(c.column * 10 + c.ascending);
        view.SetSortOrder(c.column, c.ascending);
        EXPECT_EQ(Names(), c.names);
    }
    // The list shows the size in the unit that reads best.
    EXPECT_EQ(view.Model()->data(view.Model()->index(0, CFileListModel::kSizeColumn)).toString(), "9 bytes");
}

// The columns fill the pane: the name takes what the others leave.
TEST_F(FileViewTest, ColumnHeadersStretchOverThePane)
{
    AddFile("a.txt", 1);
    view.ShowFolder("b", kConnection, docs);
    view.show();
    for (int width : {500, 900}) {
        view.resize(width, 300);
        // Lets the pending resize and layout events run, so that the header has its new width
        // before it is measured.
        QApplication::processEvents();
        QHeaderView *header = view.DetailsControl()->header();
        // Equal widths mean neither an empty strip at the right nor a horizontal scroll bar.
        EXPECT_EQ(header->length(), view.DetailsControl()->viewport()->width()) << width;
        EXPECT_GT(header->sectionSize(CFileListModel::kNameColumn), header->sectionSize(CFileListModel::kSizeColumn));
    }
}

// A plain click on one row of a multi-selection leaves that row selected
// alone, as in the file managers (a press keeps the selection for a drag).
TEST_F(FileViewTest, APlainClickOnOneItemOfASelectionSelectsIt)
{
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        AddFile(QString::fromLatin1(name), 1);
    view.resize(600, 300);
    view.show();
    view.ShowFolder("b", kConnection, docs);
    for (int mode : {CFileView::kDetails, CFileView::kList, CFileView::kLargeIcons}) {
        SCOPED_TRACE(mode);
        view.SetViewMode(mode);
        QApplication::processEvents();
        QAbstractItemView *control = view.CurrentControl();
        // Item views put off their layout after a change of mode. Without doing it now, visualRect
        // could give a place from the old arrangement and the click would miss the item.
        control->doItemsLayout();
        // All three rows are selected anew for each mode, since the click of the round before has
        // left only one.
        SelectRows({0, 1, 2});
        const QPoint at = control->visualRect(view.Model()->index(1, 0)).center();
        QTest::mouseClick(control->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QList<FileItem *> selected;
        view.GetSelectedItems(selected);
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.first()->name, QStringLiteral("b.txt"));
        // Wait out the double-click time: the next click is no double click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
}

// Mode 0 picks the largest fitting unit, mode 1 uses KB, mode 2 gives the bare number and mode 3
// adds the word bytes. A mode outside these, such as 9, is expected to act like KB.
TEST_F(FileViewTest, SizeTexts)
{
    struct Row {
        quint64 bytes;
        int mode;
        const char *text;
    };
    // The KB and unit modes round up: 1025 bytes are 2 KB and 1048577 bytes are 2 MB. For the
    // largest 64-bit value, adding 1023 before dividing would overflow, yet the expected result is
    // the full 2^54 KB. The readable mode keeps one decimal for small values, as in 1.5 KB, but
    // none for 340 KB. Its largest unit is GB, so 3 * 2^50 bytes become 3 * 2^20 = 3,145,728 GB.
    const std::vector<Row> rows = {
        {0, 1, "0 KB"},          {1, 1, "1 KB"},           {1024, 1, "1 KB"},
        {1025, 1, "2 KB"},       {1048576, 1, "1,024 KB"}, {1048576, 0, "1 MB"},
        {1048577, 0, "2 MB"},    {3ULL << 30, 0, "3 GB"},  {1234567, 2, "1,234,567"},
        {1536, 3, "1,536 bytes"}, {2049, 9, "3 KB"},       {~0ULL, 1, "18,014,398,509,481,984 KB"},
        // The unit that reads best, as the file managers write sizes.
        {0, kSizeReadable, "0 bytes"},         {1, kSizeReadable, "1 byte"},
        {1023, kSizeReadable, "1,023 bytes"},  {1024, kSizeReadable, "1.0 KB"},
        {1536, kSizeReadable, "1.5 KB"},       {348160, kSizeReadable, "340 KB"},
        {2097152, kSizeReadable, "2.0 MB"},    {5046586573ULL, kSizeReadable, "4.7 GB"},
        {3ULL << 50, kSizeReadable, "3,145,728 GB"},
    };
    for (const Row &row : rows) {
        QString text;
        EXPECT_TRUE(FormatSize(row.bytes, text, row.mode));
        EXPECT_EQ(text, QString::fromLatin1(row.text)) << row.bytes << " mode " << row.mode;
    }
}

TEST_F(FileViewTest, TimesAreShownAsStoredInUtcWhateverTheLocalZone)
{
    // New York is five hours behind UTC in December, so a conversion to local time would show
    // 18:30 instead of 23:30.
    qputenv("TZ", "America/New_York");
    // The C library takes over a changed TZ for certain only after tzset, so both changes of the
    // variable are followed by it.
    tzset();
    const quint64 t = FileTime(2026, 12, 17, 23, 30, 5);
    const QString shortDate = QLocale().toString(QDate(2026, 12, 17), QLocale::ShortFormat);
    const QString longDate = QLocale().toString(QDate(2026, 12, 17), QLocale::LongFormat);
    // The second argument chooses the short or long date. The third adds no time, hours and
    // minutes, or also seconds.
    EXPECT_EQ(FileTimeText(t, 0, 1), shortDate + QStringLiteral(" 23:30"));
    EXPECT_EQ(FileTimeText(t, 0, 0), shortDate);
    EXPECT_EQ(FileTimeText(t, 1, 2), longDate + QStringLiteral(" 23:30:05"));
    // The variable belongs to the whole process and would otherwise affect the tests that run
    // after this one.
    qunsetenv("TZ");
    tzset();

    AddFile("late.txt", 1, t);
    AddFile("empty.txt", 0, t);
    view.ShowFolder("b", kConnection, docs);
    const CFileListModel *model = view.Model();
    // The list is sorted by name, so empty.txt is row 0 and late.txt row 1, although they were
    // added the other way round.
    EXPECT_EQ(model->data(model->index(0, 1)).toString(), QStringLiteral("0 bytes"));
    EXPECT_EQ(model->data(model->index(1, 1)).toString(), QStringLiteral("1 byte"));
    EXPECT_EQ(model->data(model->index(1, 2)).toString(), shortDate + QStringLiteral(" 23:30"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Compressed Size"));
}

TEST_F(FileViewTest, HiddenFilesAreListedOnlyWithTheShowHiddenFlag)
{
    AddFile(".secret", 1);
    AddFile("b", 1);
    AddFile("a", 1);
    // The subfolder must stay out of the list in both checks, with and without hidden files.
    auto *sub = new FolderItem;
    sub->name = QStringLiteral("sub");
    docs->children.append(sub);
    view.ShowFolder("b", kConnection, docs);
    EXPECT_EQ(Names(), (QStringList{"a", "b"}));
    settings.showHiddenFiles = 1;
    // The flag takes effect when the list is filled, so changing the setting needs a refill.
    view.FillList();
    EXPECT_EQ(Names(), (QStringList{".secret", "a", "b"}));
}

TEST_F(FileViewTest, FolderOfSubfoldersOnlyShowsAnEmptyListAndNoSummary)
{
    auto *sub = new FolderItem;
    sub->name = QStringLiteral("sub");
    docs->children.append(sub);
    view.ShowFolder("b", kConnection, docs);
    // The folder has a child, but no file, so the model stays without rows.
    EXPECT_EQ(view.Model()->rowCount(), 0);
    EXPECT_TRUE(view.GetStatusText().isEmpty());
}

TEST_F(FileViewTest, ViewModesShareModelAndSelectionAndSumTheSelection)
{
    AddFile("a", 1024);
    AddFile("b", 1025);
    AddFile("c", 7);
    view.resize(600, 300);
    view.show();
    view.ShowFolder("b", kConnection, docs);
    EXPECT_EQ(view.GetViewMode(), CFileView::kDetails);
    // Both controls use the same model and the same selection object, so a change of mode has no
    // selection to copy.
    EXPECT_EQ(view.IconControl()->model(), view.DetailsControl()->model());
    EXPECT_EQ(view.IconControl()->selectionModel(), view.DetailsControl()->selectionModel());
    EXPECT_TRUE(view.GetStatusText().isEmpty());

    SelectRows({0, 1});
    // 1024 + 1025 = 2049 bytes, which rounds up to 3 KB.
    EXPECT_EQ(view.GetStatusText(), QStringLiteral("Selected files: 2, Size: 3 KB"));
    struct Row {
        int mode;
        QListView::ViewMode listMode;
        QListView::Flow flow;
    };
    for (const Row &row : std::vector<Row>{{CFileView::kLargeIcons, QListView::IconMode, QListView::LeftToRight},
                                            {CFileView::kSmallIcons, QListView::ListMode, QListView::LeftToRight},
                                            {CFileView::kList, QListView::ListMode, QListView::TopToBottom}}) {
        view.SetViewMode(row.mode);
        EXPECT_EQ(view.CurrentControl(), view.IconControl());
        // isVisible is true only if the parents are visible too, so these checks depend on the
        // view.show() above.
        EXPECT_TRUE(view.IconControl()->isVisible());
        EXPECT_FALSE(view.DetailsControl()->isVisible());
        EXPECT_EQ(view.IconControl()->viewMode(), row.listMode);
        EXPECT_EQ(view.IconControl()->flow(), row.flow);
        EXPECT_TRUE(view.SelectionModel()->isRowSelected(0, QModelIndex()));
        EXPECT_TRUE(view.SelectionModel()->isRowSelected(1, QModelIndex()));
        EXPECT_FALSE(view.SelectionModel()->isRowSelected(2, QModelIndex()));
    }
    // A selection made in an icon mode is the details view's selection too.
    SelectRows({2});
    view.SetViewMode(CFileView::kDetails);
    EXPECT_TRUE(view.DetailsControl()->isVisible());
    EXPECT_TRUE(view.DetailsControl()->selectionModel()->isRowSelected(2, QModelIndex()));
    // The 7 bytes of c round up to 1 KB, and a single file gets the singular wording.
    EXPECT_EQ(view.GetStatusText(), QStringLiteral("Selected file: 1, Size: 1 KB"));
}

TEST_F(FileViewTest, LargeIconsLookUpTheLargeIconOnceAndKeepTheSmallOne)
{
    FileItem *file = AddFile("song.mp3", 5);
    view.resize(600, 300);
    view.show();
    view.ShowFolder("b", kConnection, docs);
    const QModelIndex index = view.Model()->index(0, 0);
    // Asking for the decoration is what triggers the icon lookup. An index of -1 means not looked
    // up yet, so in the details view only the small one may change.
    EXPECT_FALSE(view.Model()->data(index, Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_NE(file->smallIconIndex, -1);
    EXPECT_EQ(file->largeIconIndex, -1);
    view.SetViewMode(CFileView::kLargeIcons);
    // The result is dropped because the call is made for its lookup, whose index is checked next.
    view.Model()->data(index, Qt::DecorationRole);
    EXPECT_NE(file->largeIconIndex, -1);
}

TEST_F(FileViewTest, EnterAndDoubleClickAskToOpenTheFileByItsRemotePath)
{
    AddFile("b.txt", 1);
    AddFile("a.txt", 1);
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.ShowFolder("b", kConnection, docs);
    QSignalSpy spy(&view, &CFileView::OpenRequested);
    QTreeView *details = view.DetailsControl();
    details->setFocus();
    // Sorted by name, a.txt is row 0 and b.txt row 1, so Return opens b.txt.
    view.SelectionModel()->setCurrentIndex(view.Model()->index(1, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(details, Qt::Key_Return);
    const QRect rect = details->visualRect(view.Model()->index(0, 0));
    // As the window system sends it: a click, then the second press as a double click.
    auto doubleClick = [details](const QPoint &at) {
        QTest::mouseClick(details->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(details->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    doubleClick(rect.center());
    // The point lies inside the view but below its two rows. The count of 2 that follows shows
    // that it opened nothing.
    doubleClick(QPoint(5, 250));  // no row there
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), QStringLiteral("/Docs/b.txt"));
    EXPECT_EQ(spy[1][0].toString(), QStringLiteral("/Docs/a.txt"));
    // The raw listing shows whole keys: the item is opened by its key, not
    // by a path made of it (another object).
    settings.rawListing = 1;
    // The click on the empty area has left a.txt as the current row. The setting is read when the
    // file is opened, so no refill is needed here.
    QTest::keyClick(details, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy[2][0].toString(), QStringLiteral("a.txt"));
}

TEST_F(FileViewTest, PropertiesOfAFileAndOfAFolder)
{
    // The first part has two decimals from 1 KB on, so 1536 / 1024 gives 1.50, while smaller sizes
    // stay whole bytes without a separator. GB is the largest unit: 5 * 2^40 bytes are 5 * 1024 =
    // 5120 GB.
    const std::vector<std::pair<quint64, const char *>> sizes = {
        {1536, "1.50 KB (1,536 bytes)"},
        {1023, "1023 bytes (1,023 bytes)"},
        {1048576, "1.00 MB (1,048,576 bytes)"},
        {5ULL << 40, "5120.00 GB (5,497,558,138,880 bytes)"},
    };
    for (const auto &[size, text] : sizes)
        EXPECT_EQ(CPropertiesDlg::FileSizeText(size), QString::fromLatin1(text));

    FileItem *file = AddFile("notes.txt", 1, FileTime(2026, 12, 17, 23, 30, 5));
    AddFile("big.bin", 1025);
    auto *sub = new FolderItem;
    sub->name = QStringLiteral("sub");
    sub->parent = docs;
    docs->children.append(sub);

    CPropertiesDlg fileDlg(nullptr, false);
    fileDlg.SetItem(file);
    // Called directly, so that the labels are filled without running the dialog. The item has to
    // be set before, as the texts come from it.
    fileDlg.OnInitDialog();
    auto text = [](const QDialog &dlg, int id) {
        auto *label = qobject_cast<QLabel *>(DialogControl(&dlg, id));
        return label ? label->text() : QStringLiteral("<none>");
    };
    EXPECT_EQ(fileDlg.windowTitle(), QStringLiteral("Properties"));
    EXPECT_EQ(text(fileDlg, IDC_PROP_NAME), QStringLiteral("notes.txt"));
    EXPECT_FALSE(text(fileDlg, IDC_PROP_TYPE).isEmpty());
    EXPECT_EQ(text(fileDlg, IDC_PROP_LOCATION), QStringLiteral("/Docs/"));
    // This text has no singular form, unlike the "1 byte" of the list.
    EXPECT_EQ(text(fileDlg, IDC_PROP_SIZE), QStringLiteral("1 bytes (1 bytes)"));
    EXPECT_EQ(text(fileDlg, IDC_PROP_MODIFIED),
              QLocale().toString(QDate(2026, 12, 17), QLocale::LongFormat) + QStringLiteral(" 23:30:05"));
    EXPECT_FALSE(qobject_cast<QLabel *>(DialogControl(&fileDlg, IDC_PROP_ICON))->pixmap().isNull());

    CPropertiesDlg folderDlg(nullptr, true);
    folderDlg.SetItem(docs);
    folderDlg.OnInitDialog();
    EXPECT_EQ(text(folderDlg, IDC_PROP_TYPE), QStringLiteral("Folder"));
    // The location is the folder that contains the item, so Docs itself lies in "/" while its file
    // lies in "/Docs/".
    EXPECT_EQ(text(folderDlg, IDC_PROP_LOCATION), QStringLiteral("/"));
    // The count takes in both files and the subfolder.
    EXPECT_EQ(text(folderDlg, IDC_PROP_ITEMS), QStringLiteral("3"));
    // The files add up to 1 + 1025 = 1026 bytes, rounded up to 2 KB.
    EXPECT_EQ(text(folderDlg, IDC_PROP_SIZE), QStringLiteral("2 KB"));
}

} // namespace
