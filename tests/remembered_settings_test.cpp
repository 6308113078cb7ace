// What the user set is there again at the next start.

#include "support/app_fixture.h"
#include "tools/image_page.h"
#include "window/main_form.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// The first window is destroyed at the end of its scope after page 2 is chosen; a second window on
// the same context must open on page 2 instead of 0.
TEST(RememberedSettings, TheWindowOpensOnThePageItWasLeftOn) {
    AppFixture app;
    {
        MainForm window(app.context, {});
        ASSERT_TRUE(window.startUp());
        EXPECT_EQ(window.mainTabs()->currentIndex(), 0) << "the first start";
        window.selectMainPage(2);
    }
    MainForm window(app.context, {});
    ASSERT_TRUE(window.startUp());
    EXPECT_EQ(window.mainTabs()->currentIndex(), 2);
}

// The first page is destroyed before the second is built, so the options can only come back
// through the saved settings.
TEST(RememberedSettings, ImageOptionsComeBackAsTheyWereLeft) {
    AppFixture app;
    {
        ImagePage page(app.context, nullptr);
        page.findChild<QRadioButton*>("ImageType_1")->click();
        page.findChild<QCheckBox*>("JPG_Progression")->setChecked(true);
        page.findChild<QSlider*>("JPG_Quality_Slider")->setValue(42);
        page.findChild<QCheckBox*>("PNG_Interlacing")->setChecked(true);
    }
    ImagePage page(app.context, nullptr);
    EXPECT_TRUE(page.findChild<QRadioButton*>("ImageType_1")->isChecked());
    EXPECT_TRUE(page.findChild<QCheckBox*>("JPG_Progression")->isChecked());
    EXPECT_EQ(page.findChild<QSlider*>("JPG_Quality_Slider")->value(), 42);
    EXPECT_TRUE(page.findChild<QCheckBox*>("PNG_Interlacing")->isChecked());
    // Left untouched, so it must stay unchecked: only the changed options come back.
    EXPECT_FALSE(page.findChild<QCheckBox*>("BMP_RLE_Check")->isChecked());
}

}  // namespace
}  // namespace kelvarro
