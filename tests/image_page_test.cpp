/*
 * Drives the image conversion page and the batch converter against a scripted library that logs
 * every call, so each test can compare the exact sequence of calls a conversion makes. FakeImages
 * hands out integer handles from ToDIB, tracks per handle whether the image counts as run-length
 * encoded, and tracks per thread whether writes are deferred. ImagePageFixture wires a page to it
 * and records every value the progress bar takes. Tests choose a type with the ImageType_N radio
 * buttons, press start, then wait for the background jobs with finishJobs before reading the log
 * or the prompts; the last two tests bind the real library and check the written files by their
 * pixels.
 */
#include "tools/image_page.h"
#include "libs/image_library.h"
#include "support/app_fixture.h"
#include "support/jobs.h"
#include "tools/image_conversion.h"

#include <QCheckBox>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

using testing::AppFixture;

// Images named by path; "rle" in a name loads as compressed, "bad" fails.
class FakeImages final : public ImageLibrary {
public:
    // Handles start at 1 and only grow, so 0 stays free as the failure value; a name containing
    // "bad" fails before a handle is taken, and a name containing "rle" marks its handle as
    // compressed.
    int32_t ToDIB(const char* path) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const QString name = QString::fromUtf8(path);
        log << "ToDIB " + name;
        if (name.contains("bad"))
            return 0;
        m_rle[++m_next] = name.contains("rle");
        return m_next;
    }
    int32_t IsImageFile(const char*) override { return 1; }
    // Answers -1 for a compressed handle and 0 otherwise; like every call passed to record, it is
    // logged without its handle.
    int32_t IsRLE(int32_t h) override { return record("IsRLE", h), m_rle[h] ? -1 : 0; }
    int32_t RLEtoDIB(int32_t h) override {
        // Clearing the flag first lets a later IsRLE on the same handle see the image as
        // uncompressed.
        m_rle[h] = false;
        return record("RLEtoDIB", h);
    }
    // Both numbers go into the log line, e.g. "DIBto8Bit 0 0", so a test can check them.
    int32_t DIBto8Bit(int32_t h, int32_t c, int32_t d) override {
        return record(QString("DIBto8Bit %1 %2").arg(c).arg(d), h);
    }
    int32_t DIBtoRLE(int32_t h) override {
        m_rle[h] = true;
        return record("DIBtoRLE", h);
    }
    int32_t DIBtoBMP(const char* path, int32_t h) override {
        return record("DIBtoBMP " + QString::fromUtf8(path), h);
    }
    int32_t DIBtoJPG(const char* path, int32_t h, int32_t q, int32_t p) override {
        return record(QString("DIBtoJPG %1 %2 %3").arg(QString::fromUtf8(path)).arg(q).arg(p), h);
    }
    int32_t DIBtoPNG(const char* path, int32_t h, int32_t i) override {
        return record(QString("DIBtoPNG %1 %2").arg(QString::fromUtf8(path)).arg(i), h);
    }
    int32_t DIBtoWEBP(const char* path, int32_t h, int32_t q, int32_t l) override {
        return record(QString("DIBtoWEBP %1 %2 %3").arg(QString::fromUtf8(path)).arg(q).arg(l), h);
    }
    int32_t DIBtoAVIF(const char* path, int32_t h, int32_t q) override {
        return record(QString("DIBtoAVIF %1 %2").arg(QString::fromUtf8(path)).arg(q), h);
    }
    // Remembers for the calling thread whether it asked to defer (defer == 1); record reads this
    // to decide whether a write counts in writesSyncedEach.
    int32_t DIBDeferSync(int32_t defer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deferring[std::this_thread::get_id()] = defer == 1;
        return 1;
    }
    // Returns 1 only for a handle still known, and forgets it, so a second delete of the same
    // handle returns 0.
    int32_t DeleteDIB(int32_t h) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        log << "DeleteDIB";
        return m_rle.erase(h) ? 1 : 0;
    }

    // Every call in the order made, across all threads; it is appended to under m_mutex.
    QStringList log;
    // Writes made on a thread that had not deferred its syncing.
    int writesSyncedEach = 0;

private:
    // Counts only calls that name a file to write (BMP, JPG, PNG, WEBP, AVIF): DIBto8Bit and
    // DIBtoRLE share the "DIBto" prefix and are excluded by name. Returns 1 for a live handle and
    // 0 for an unknown or deleted one.
    int32_t record(const QString& call, int32_t h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        log << call;
        if (call.startsWith("DIBto") && !call.startsWith("DIBto8Bit") &&
            !call.startsWith("DIBtoRLE") && !m_deferring[std::this_thread::get_id()])
            ++writesSyncedEach;
        return m_rle.count(h) ? 1 : 0;
    }
    std::mutex m_mutex;
    // Handle to whether the image is currently compressed; ToDIB adds the entry and DeleteDIB
    // removes it.
    std::map<int32_t, bool> m_rle;
    std::map<std::thread::id, bool> m_deferring;
    int32_t m_next = 0;
};

// Members are built in declaration order, so app and images exist before page takes its context
// and library.
struct ImagePageFixture {
    AppFixture app;
    FakeImages images;
    ImagePage page{app.context, &images};
    QList<int> progressValues;
    // The work tree starts with no files, and progressValues sees each change of the bar from
    // construction on.
    ImagePageFixture() {
        app.workTree.ResetWorkTree();
        QObject::connect(page.findChild<QProgressBar*>("WorkGrfProgress"),
                         &QProgressBar::valueChanged, [this](int v) { progressValues << v; });
    }
    void select(int type) {
        page.findChild<QRadioButton*>(QString("ImageType_%1").arg(type))->click();
    }
    // Where converted files are expected: the program folder's Graphic subfolder, with a trailing
    // slash so a file name can be appended.
    QString graphic() const { return app.programFolder.path() + "/Graphic/"; }
};

// Each row gives the type to select, the lossless box's state, then the expected enabled state of
// every option control; the later tests' extensions show types 0 to 4 as BMP, JPG, PNG, WEBP and
// AVIF.
TEST(ImagePage, OptionControlsFollowTheSelectedType) {
    ImagePageFixture f;
    f.page.ApplyImageOptions();
    auto enabled = [&](const char* name) { return f.page.findChild<QWidget*>(name)->isEnabled(); };
    struct Row {
        int type;
        bool webpLossless;
        bool rle, progression, jpgQuality, interlace, lossless, webpQuality, avifQuality;
    };
    for (const Row row : {Row{0, false, true, false, false, false, false, false, false},
                          Row{1, false, false, true, true, false, false, false, false},
                          Row{2, false, false, false, false, true, false, false, false},
                          Row{3, false, false, false, false, false, true, true, false},
                          // Lossless keeps every pixel: no quality to choose.
                          Row{3, true, false, false, false, false, true, false, false},
                          Row{4, true, false, false, false, false, false, false, true}}) {
        // Lossless is set before the click; the two type-3 rows differ only in it, and only the
        // WEBP quality controls change between them.
        f.page.findChild<QCheckBox*>("WEBP_Lossless")->setChecked(row.webpLossless);
        f.select(row.type);
        SCOPED_TRACE(::testing::Message() << row.type << (row.webpLossless ? " lossless" : ""));
        EXPECT_EQ(enabled("BMP_RLE_Check"), row.rle);
        EXPECT_EQ(enabled("JPG_Progression"), row.progression);
        // Slider, label and memo of one format are always expected to share one state.
        for (const char* prefix : {"JPG", "WEBP", "AVIF"}) {
            const bool quality = prefix == std::string("JPG")    ? row.jpgQuality
                                 : prefix == std::string("WEBP") ? row.webpQuality
                                                                 : row.avifQuality;
            for (const char* part : {"_Quality_Slider", "_Quality_Label", "_Quality_Memo"}) {
                EXPECT_EQ(enabled((std::string(prefix) + part).c_str()), quality) << prefix << part;
            }
        }
        EXPECT_EQ(enabled("PNG_Interlacing"), row.interlace);
        EXPECT_EQ(enabled("WEBP_Lossless"), row.lossless);
    }
}

// A music file alone gives no graphic work: no confirmation is asked and the library is never
// called.
TEST(ImagePage, NothingToConvertShowsNothing) {
    ImagePageFixture f;
    f.app.workTree.AddWorkFile(category::kMusic, "/m/a.mp3");
    f.page.onStartClicked();
    testing::finishJobs();
    EXPECT_TRUE(f.app.prompter.asked.isEmpty());
    EXPECT_TRUE(f.images.log.isEmpty());
}

// Default type and options: a compressed source is decompressed before it is written as BMP under
// its own name.
TEST(ImagePage, BmpBringsEachImageIntoTheWantedFormBeforeWriting) {
    ImagePageFixture f;
    f.app.workTree.AddWorkFile(category::kGraphic, "/p/one-rle.bmp");
    f.page.onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(f.images.log, QStringList({"ToDIB /p/one-rle.bmp", "IsRLE", "RLEtoDIB",
                                         "DIBtoBMP " + f.graphic() + "one-rle.bmp", "DeleteDIB"}));
    f.images.log.clear();
    // With RLE on, an uncompressed source is reduced to 8 bits with both arguments 0, then
    // compressed, before writing; photo.png becomes photo.bmp. The tree is reset first so only the
    // new file is converted.
    f.page.findChild<QCheckBox*>("BMP_RLE_Check")->setChecked(true);
    f.app.workTree.ResetWorkTree();
    f.app.workTree.AddWorkFile(category::kGraphic, "/p/photo.png");
    f.page.onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(f.images.log, QStringList({"ToDIB /p/photo.png", "IsRLE", "DIBto8Bit 0 0", "DIBtoRLE",
                                         "DIBtoBMP " + f.graphic() + "photo.bmp", "DeleteDIB"}));
}

TEST(ImagePage, JpegAndPngGetTheirOptionsAndNamesKeepInnerDots) {
    ImagePageFixture f;
    f.app.workTree.AddWorkFile(category::kGraphic, "/pics/photo.final.png");
    f.select(1);
    f.page.onStartClicked();
    testing::finishJobs();
    // JPG defaults are quality 75 and progression 0; only the last suffix is replaced, so
    // photo.final.png becomes photo.final.jpg.
    EXPECT_TRUE(f.images.log.contains("DIBtoJPG " + f.graphic() + "photo.final.jpg 75 0"));
    f.images.log.clear();
    // The same file is converted again, without resetting the tree, as PNG with interlacing passed
    // as 1.
    f.select(2);
    f.page.findChild<QCheckBox*>("PNG_Interlacing")->setChecked(true);
    f.page.onStartClicked();
    testing::finishJobs();
    EXPECT_TRUE(f.images.log.contains("DIBtoPNG " + f.graphic() + "photo.final.png 1"));
}

TEST(ImagePage, WebpAndAvifGetTheirOptionsAndExtensions) {
    ImagePageFixture f;
    f.app.workTree.AddWorkFile(category::kGraphic, "/pics/IMG_0001.HEIC");
    struct Case {
        int type;
        int quality;
        bool lossless;
        QString call;
    };
    // The upper-case .HEIC suffix is replaced too, giving IMG_0001.webp and IMG_0001.avif.
    const QString out = f.graphic() + "IMG_0001";
    for (const Case& c : {Case{3, 75, false, "DIBtoWEBP " + out + ".webp 75 0"},
                          Case{3, 30, false, "DIBtoWEBP " + out + ".webp 30 0"},
                          // Lossless: the encoder's usual balance of time and size.
                          Case{3, 30, true, "DIBtoWEBP " + out + ".webp 75 1"},
                          Case{4, 60, false, "DIBtoAVIF " + out + ".avif 60"},
                          Case{4, 100, false, "DIBtoAVIF " + out + ".avif 100"}}) {
        SCOPED_TRACE(c.call.toStdString());
        f.images.log.clear();
        f.select(c.type);
        f.page.findChild<QCheckBox*>("WEBP_Lossless")->setChecked(c.lossless);
        f.page.findChild<QSlider*>(c.type == 3 ? "WEBP_Quality_Slider" : "AVIF_Quality_Slider")
            ->setValue(c.quality);
        f.page.onStartClicked();
        testing::finishJobs();
        // The whole log is compared: for WEBP and AVIF no IsRLE or other step comes between
        // reading and writing.
        EXPECT_EQ(f.images.log, QStringList({"ToDIB /pics/IMG_0001.HEIC", c.call, "DeleteDIB"}));
    }
}

// The first page, given no library, is destroyed at the end of the block; a second page on the
// same context must restore the type, both sliders and the lossless box, and show each slider's
// value in its label.
TEST(ImagePage, WebpAndAvifOptionsComeBackAsTheyWereLeft) {
    AppFixture app;
    {
        ImagePage page(app.context, nullptr);
        page.findChild<QRadioButton*>("ImageType_4")->click();
        page.findChild<QSlider*>("WEBP_Quality_Slider")->setValue(33);
        page.findChild<QCheckBox*>("WEBP_Lossless")->setChecked(true);
        page.findChild<QSlider*>("AVIF_Quality_Slider")->setValue(41);
    }
    ImagePage page(app.context, nullptr);
    EXPECT_TRUE(page.findChild<QRadioButton*>("ImageType_4")->isChecked());
    EXPECT_EQ(page.findChild<QSlider*>("WEBP_Quality_Slider")->value(), 33);
    EXPECT_EQ(page.findChild<QLabel*>("WEBP_Quality_Label")->text(), "33");
    EXPECT_TRUE(page.findChild<QCheckBox*>("WEBP_Lossless")->isChecked());
    EXPECT_EQ(page.findChild<QSlider*>("AVIF_Quality_Slider")->value(), 41);
    EXPECT_EQ(page.findChild<QLabel*>("AVIF_Quality_Label")->text(), "41");
}

TEST(ImageConversion, EveryWriteOfABatchLeavesSyncingToItsEnd) {
    FakeImages images;
    std::vector<ImageJob> jobs;
    for (int i = 0; i < 6; ++i) {
        ImageOptions options;
        // i % 5 gives formats 0, 1, 2, 3, 4, 0, so every format is written and one of them twice.
        options.format = static_cast<ImageFormat>(i % 5);
        jobs.push_back({QString("/a/%1.png").arg(i), QString("/g/%1.out").arg(i), options});
    }
    const ImageBatchResult result = convertImages(images, jobs, [](int) {});
    EXPECT_TRUE(result.failed.isEmpty());
    // Zero means every write ran on a thread that had called DIBDeferSync(1) before it.
    EXPECT_EQ(images.writesSyncedEach, 0);
}

// For n = 4 the bar's maximum is 3 and it takes the values 1, 2, 3, then 0; for a single file the
// maximum is 1 and the value never changes.
TEST(ImagePage, ProgressRunsFromZeroToNMinusOneThenBackToZero) {
    for (int n : {1, 4}) {
        ImagePageFixture f;
        for (int i = 0; i < n; ++i) {
            f.app.workTree.AddWorkFile(category::kGraphic, QString("/p/%1.png").arg(i));
        }
        f.page.onStartClicked();
        testing::finishJobs();
        auto* bar = f.page.findChild<QProgressBar*>("WorkGrfProgress");
        EXPECT_EQ(bar->maximum(), n == 1 ? 1 : n - 1);
        QList<int> expected;
        for (int i = 1; i < n; ++i)
            expected << i;  // value 0 is the bar's start
        if (n > 1)
            expected << 0;
        EXPECT_EQ(f.progressValues, expected);
        // Exactly two prompts: the confirmation before the batch and the success message after it.
        ASSERT_EQ(f.app.prompter.asked.size(), 2);
        EXPECT_EQ(f.app.prompter.asked[0].text, "一括画像変換します。よろしいですか？");
        EXPECT_EQ(f.app.prompter.asked[1].text, "画像変換に成功しました。");
        EXPECT_EQ(f.app.prompter.asked[1].title, "結果");
    }
}

// bad.png fails in ToDIB; good.png after it is still written, and the closing message names only
// the failed file.
TEST(ImagePage, FilesThatFailAreNamedAndTheRestStillConverted) {
    ImagePageFixture f;
    f.app.workTree.AddWorkFile(category::kGraphic, "/p/bad.png");
    f.app.workTree.AddWorkFile(category::kGraphic, "/p/good.png");
    f.page.onStartClicked();
    testing::finishJobs();
    EXPECT_TRUE(f.images.log.contains("DIBtoBMP " + f.graphic() + "good.bmp"));
    const QString closing = f.app.prompter.asked.last().text;
    EXPECT_TRUE(closing.contains("/p/bad.png"));
    EXPECT_FALSE(closing.contains("/p/good.png"));
    EXPECT_NE(closing, "画像変換に成功しました。");
}

// Three sources share one output path; only the ToDIB lines are compared, showing the sources were
// read in list order, /c/x.png last.
TEST(ImageConversion, LaterFileWithTheSameOutputIsWrittenLast) {
    FakeImages images;
    const std::vector<ImageJob> jobs = {
        {"/a/x.png", "/g/x.bmp", {}}, {"/b/x.png", "/g/x.bmp", {}}, {"/c/x.png", "/g/x.bmp", {}}};
    convertImages(images, jobs, [](int) {});
    QStringList order;
    for (const QString& line : images.log) {
        if (line.startsWith("ToDIB"))
            order << line;
    }
    EXPECT_EQ(order, QStringList({"ToDIB /a/x.png", "ToDIB /b/x.png", "ToDIB /c/x.png"}));
}

// Binds the real library from the build's binary folder and converts four PngSuite files to PNG;
// the Graphic folder is made first.
TEST(ImagePage, RealLibraryConvertsPngSuiteImages) {
    AppFixture app;
    app.workTree.ResetWorkTree();
    QDir().mkpath(app.programFolder.child("Graphic"));
    LibraryBinder binder(KELVARRO_BIN_DIR);
    ImgctlLibrary images(binder);
    ImagePage page(app.context, &images);
    const QString suite = QString(KELVARRO_TESTDATA_DIR) + "/pngsuite/";
    const QStringList names = {"basn2c08.png", "basn3p04.png", "basn6a08.png", "xs1n0g01.png"};
    for (const QString& name : names) {
        app.workTree.AddWorkFile(category::kGraphic, suite + name);
    }
    page.findChild<QRadioButton*>("ImageType_2")->click();
    page.onStartClicked();
    testing::finishJobs();
    // The first three must match pixel for pixel once both images are in ARGB32; the fourth must
    // be refused, leaving no file and its name in the closing message.
    for (const QString& name : names.mid(0, 3)) {
        QImage converted(app.programFolder.child("Graphic/") + name);
        QImage source(suite + name);
        // Pixels only: the writer need not carry the source's colour chunks.
        converted.setColorSpace(QColorSpace());
        source.setColorSpace(QColorSpace());
        ASSERT_FALSE(converted.isNull()) << name.toStdString();
        EXPECT_EQ(converted.convertToFormat(QImage::Format_ARGB32),
                  source.convertToFormat(QImage::Format_ARGB32))
            << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(app.programFolder.child("Graphic/xs1n0g01.png")));
    EXPECT_TRUE(app.prompter.asked.last().text.contains("xs1n0g01.png"));
    // No file matching the temporary or dot-name patterns may be left beside the outputs.
    EXPECT_TRUE(QDir(app.programFolder.child("Graphic"))
                    .entryList({"*.tmp*", ".*"}, QDir::Files)
                    .isEmpty());
}

TEST(ImagePage, RealLibraryWritesWebpAndAvif) {
    AppFixture app;
    app.workTree.ResetWorkTree();
    const QString graphic = app.programFolder.child("Graphic/");
    QDir().mkpath(graphic);
    LibraryBinder binder(KELVARRO_BIN_DIR);
    ImgctlLibrary images(binder);
    ImagePage page(app.context, &images);
    const QString source = QString(KELVARRO_TESTDATA_DIR) + "/pngsuite/basn6a08.png";
    app.workTree.AddWorkFile(category::kGraphic, source);
    // The written file as ToDIB reads it back, through a PNG.
    auto readBack = [&](const QString& file) {
        const int32_t handle = images.ToDIB(file.toUtf8().constData());
        const QString png = app.dir.filePath("back.png");
        const bool exported = handle != 0 && images.DIBtoPNG(png.toUtf8().constData(), handle, 0);
        images.DeleteDIB(handle);
        // A failed read or export gives a null image, which fails the comparison instead of
        // loading a back.png left by an earlier call.
        QImage image = exported ? QImage(png) : QImage();
        image.setColorSpace(QColorSpace());
        return image.convertToFormat(QImage::Format_ARGB32);
    };
    QImage expected(source);
    expected.setColorSpace(QColorSpace());
    expected = expected.convertToFormat(QImage::Format_ARGB32);

    // Lossless WEBP must give back exactly the source's pixels.
    page.findChild<QRadioButton*>("ImageType_3")->click();
    page.findChild<QCheckBox*>("WEBP_Lossless")->setChecked(true);
    page.onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(app.prompter.asked.last().text, "画像変換に成功しました。");
    EXPECT_EQ(readBack(graphic + "basn6a08.webp"), expected);

    // The same source again, as AVIF at the default quality; colour may change, so only the size
    // and the alpha plane are compared, alpha to within 1.
    page.findChild<QRadioButton*>("ImageType_4")->click();
    page.onStartClicked();
    testing::finishJobs();
    EXPECT_EQ(app.prompter.asked.last().text, "画像変換に成功しました。");
    const QImage avif = readBack(graphic + "basn6a08.avif");
    ASSERT_EQ(avif.size(), expected.size());
    int alphaDifference = 0;  // the alpha plane is lossless
    for (int y = 0; y < avif.height(); ++y) {
        for (int x = 0; x < avif.width(); ++x) {
            alphaDifference = std::max(
                alphaDifference, std::abs(qAlpha(avif.pixel(x, y)) - qAlpha(expected.pixel(x, y))));
        }
    }
    EXPECT_LE(alphaDifference, 1);
    // As with PNG, no temporary or dot-named file is left in the output folder.
    EXPECT_TRUE(QDir(graphic).entryList({"*.tmp*", ".*"}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace kelvarro
