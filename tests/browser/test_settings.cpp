// The settings object: first start, persistence, the raw listing flag.
#include "BrowserSettings.h"

#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Runs BrowserSettings against the QSettings store tavix/Browser, which is emptied before and
// after each test so that no stored value reaches the next one. The tests either load and save
// through BrowserSettings or open the same store directly, to plant a value or check the keys
// written.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QStandardPaths::isTestModeEnabled());
        Clear();
    }
    void TearDown() override { Clear(); }
    static void Clear()
    {
        QSettings settings(QStringLiteral("tavix"), QStringLiteral("Browser"));
        settings.clear();
        settings.sync();
    }
};

TEST_F(SettingsTest, FirstStartGivesDefaults)
{
    BrowserSettings s;
    // Non-default values go in first, so the checks prove that loading from an empty store
    // overwrites the fields instead of leaving them alone.
    s.lastLoggedEmail = QStringLiteral("stale");
    s.showHiddenFiles = 1;
    s.rawListing = 1;
    s.LoadSettings();
    EXPECT_TRUE(s.lastLoggedEmail.isEmpty());
    EXPECT_EQ(s.showHiddenFiles, 0);
    EXPECT_EQ(s.rawListing, 0);
}

TEST_F(SettingsTest, StoredValuesPersistRawFlagDoesNot)
{
    // The store is not cleared between cases: the hidden flag flips 1, 0, 1 and the empty address
    // follows a filled one, so a value that failed to save would show up as the previous case's.
    const struct { const char *email; int hidden; } cases[] = {
        {"user@example.com", 1}, {"Ünïcödé@example.com", 0}, {"", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.email);
        {
            BrowserSettings s;
            s.LoadSettings();
            s.lastLoggedEmail = QString::fromUtf8(c.email);
            s.showHiddenFiles = c.hidden;
            s.rawListing = 1;
            s.SaveSettings();
        }
        // A second object can only get these values from the store, not from the fields set above.
        BrowserSettings next;
        next.LoadSettings();
        EXPECT_EQ(next.lastLoggedEmail, QString::fromUtf8(c.email));
        EXPECT_EQ(next.showHiddenFiles, c.hidden);
        EXPECT_EQ(next.rawListing, 0);
    }
}

TEST_F(SettingsTest, ValuesLiveInGroupGeneralUnderTheirNames)
{
    BrowserSettings s;
    s.lastLoggedEmail = QStringLiteral("me@example.com");
    s.showHiddenFiles = 1;
    s.SaveSettings();
    QSettings raw(QStringLiteral("tavix"), QStringLiteral("Browser"));
    EXPECT_EQ(raw.value(QStringLiteral("General/LastLoggedEmail")).toString(), QStringLiteral("me@example.com"));
    EXPECT_EQ(raw.value(QStringLiteral("General/ShowHiddenFiles")).toInt(), 1);
    EXPECT_FALSE(raw.contains(QStringLiteral("General/RawListing")));
}

TEST_F(SettingsTest, UnreadableValueGivesDefault)
{
    {
        QSettings raw(QStringLiteral("tavix"), QStringLiteral("Browser"));
        // Text where a number belongs must load as 0.
        raw.setValue(QStringLiteral("General/ShowHiddenFiles"), QStringLiteral("not a number"));
    }
    BrowserSettings s;
    s.LoadSettings();
    EXPECT_EQ(s.showHiddenFiles, 0);
}

} // namespace
