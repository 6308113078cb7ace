// The command line's own rules: the argument checks, the JSON text, the
// messages and the result lines, and putting a staged output in place.
#include "cli/arguments.h"
#include "cli/json_text.h"
#include "cli/messages.h"
#include "cli/outputs.h"
#include "cli/password.h"
#include "cli/reporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kelvarro::cli;

namespace {

// Splits on single spaces and drops empty pieces, so "" gives an empty argument list (the "no
// command" case), and no test argument can hold a space.
QStringList split(const char* line) {
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

// Every line must end in a usage error whose text contains the fragment given. Some fragments stop
// early, as "(accepted: 32, 48, 64", so only the start of a value list is pinned. The cases also
// fix smaller rules: values of --to are case-sensitive (WebP is refused), a flag written as
// "--lossless=1" is an unknown option, an empty "--password-file=" counts as no value, and an
// audio line without --to is checked against WMA's bitrate list.
TEST(CliArguments, UsageErrorsNameWhatIsWrong) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "no command"},
        {"resize -o d a", "unknown command: resize"},
        {"convert -o d a", "needs --to"},
        {"convert --to gif -o d a",
         "bad value for --to: gif (accepted: bmp|bmp-rle|jpeg|png|webp|avif)"},
        {"convert --to WebP -o d a", "bad value for --to: WebP"},
        {"convert --to png --lossless -o d a", "option --lossless does not apply to --to png"},
        {"convert --to avif --lossless -o d a", "option --lossless does not apply to --to avif"},
        {"convert --to webp --lossless --lossless -o d a", "option --lossless given twice"},
        {"convert --to webp --lossless=1 -o d a", "unknown option for convert: --lossless=1"},
        {"convert --to webp --progressive -o d a", "--progressive does not apply to --to webp"},
        {"convert --to avif --interlace -o d a", "--interlace does not apply to --to avif"},
        {"convert --to avif --quality 0 -o d a", "bad value for --quality: 0 (accepted: 1-100)"},
        {"convert --to jpeg --quality 0 -o d a", "bad value for --quality: 0 (accepted: 1-100)"},
        {"convert --to jpeg --quality 101 -o d a", "bad value for --quality: 101"},
        {"convert --to jpeg --quality x -o d a", "bad value for --quality: x"},
        {"convert --to png --quality 50 -o d a", "option --quality does not apply to --to png"},
        {"convert --to png --progressive -o d a", "--progressive does not apply"},
        {"convert --to jpeg --interlace -o d a", "--interlace does not apply"},
        {"convert --to png a", "needs -o"},
        {"convert --to png -o d", "needs at least one input"},
        {"convert --to png -o d -o e a", "option -o given twice"},
        {"convert --to png --force=yes -o d a", "unknown option for convert: --force=yes"},
        {"convert --to png -o", "option -o needs a value"},
        {"audio --to ogg -o d a.wav", "bad value for --to: ogg (accepted: wma|mp3|aac|opus|flac)"},
        {"audio --to wma --bitrate 100 -o d a.wav", "bad value for --bitrate: 100"},
        {"audio --bitrate 24 -o d a.flac", "bad value for --bitrate: 24 (accepted: 32, 48, 64"},
        {"audio --to wma --quality 2 -o d a.wav", "option --quality does not apply to --to wma"},
        {"audio --to aac --quality 2 -o d a.wav", "option --quality does not apply to --to aac"},
        {"audio --to flac --bitrate 128 -o d a", "option --bitrate does not apply to --to flac"},
        {"audio --to mp3 --quality 10 -o d a", "bad value for --quality: 10 (accepted: 0-9)"},
        {"audio --to mp3 --quality -1 -o d a", "bad value for --quality: -1 (accepted: 0-9)"},
        {"audio --to flac --quality 9 -o d a", "bad value for --quality: 9 (accepted: 0-8)"},
        {"audio --to mp3 --bitrate 100 -o d a", "bad value for --bitrate: 100 (accepted: 32, 40"},
        {"audio --to aac --bitrate 321 -o d a", "bad value for --bitrate: 321 (accepted: 32-320)"},
        {"audio --to opus --bitrate 5 -o d a", "bad value for --bitrate: 5 (accepted: 6-510)"},
        {"audio --to opus --bitrate x -o d a", "bad value for --bitrate: x"},
        {"audio --to mp3 --bitrate 192 --quality 2 -o d a",
         "--bitrate and --quality exclude each other for --to mp3"},
        {"audio --to mp3 --quality 2 --quality 3 -o d a", "option --quality given twice"},
        {"unpack --password-file p --password-file q -o d a.zip",
         "option --password-file given twice"},
        {"list --password-file= a.zip", "option --password-file needs a value"},
        {"unpack -o d a.zip b.zip", "takes exactly one input"},
        {"list", "takes exactly one input"},
        {"lock -o out f", "needs --password-file"},
        {"unlock --password-file p f", "needs -o"},
        {"tags a.mp3", "needs --json"},
        {"info --json extra", "unknown option for info: extra"},
        {"convert --to png --quality 5 -o d a", "does not apply"},
    };
    // SCOPED_TRACE tags any failure with its command line, since one test holds every case.
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        const ParseResult result = parseArguments(split(line), Language::English);
        EXPECT_EQ(result.action, ParseResult::Action::UsageError);
        // The produced error is streamed on failure, so a reworded message shows what came out
        // instead.
        EXPECT_TRUE(result.error.contains(QString::fromUtf8(expected)))
            << result.error.toStdString();
    }
}

TEST(CliArguments, FormsReadTheirOptionsInAnyOrder) {
    // Options may come before, between or after inputs, and both "--quality=90" and "--quality 90"
    // are read. After "--" every word is an input, which is how "--b.png" lands in the input list
    // instead of being refused as an unknown option.
    ParseResult result = parseArguments(
        split("convert a.png --quality=90 -o out --to jpeg --progressive --force -- --b.png"),
        Language::English);
    ASSERT_EQ(result.action, ParseResult::Action::Run) << result.error.toStdString();
    const Invocation& convert = result.invocation;
    EXPECT_EQ(convert.form, Form::Convert);
    EXPECT_EQ(convert.to, QStringLiteral("jpeg"));
    EXPECT_EQ(convert.quality, 90);
    EXPECT_TRUE(convert.progressive);
    EXPECT_TRUE(convert.force);
    EXPECT_EQ(convert.output, QStringLiteral("out"));
    EXPECT_EQ(convert.inputs, QStringList({"a.png", "--b.png"}));

    // 100 is the top of the quality range for both kinds. --lossless appears only on the webp
    // line, so lossless must equal (to == "webp"): true for the first line, false for the avif
    // line that never names it.
    for (const char* line : {"convert --lossless a.png --to webp --quality 100 -o out",
                             "convert --to avif --quality=100 -o out a.png"}) {
        SCOPED_TRACE(line);
        result = parseArguments(split(line), Language::English);
        ASSERT_EQ(result.action, ParseResult::Action::Run) << result.error.toStdString();
        EXPECT_EQ(result.invocation.quality, 100);
        EXPECT_EQ(result.invocation.lossless, result.invocation.to == QStringLiteral("webp"));
        EXPECT_EQ(result.invocation.inputs, QStringList({"a.png"}));
    }

    // A lone "-" is kept as the password file value, in the separate and the "=" form and wherever
    // the option sits, instead of being read as an option or as an input.
    for (const char* line : {"lock --password-file - -o x f", "zip -o x --password-file - f",
                             "unpack --password-file=- -o x f", "list f --password-file -"}) {
        SCOPED_TRACE(line);
        result = parseArguments(split(line), Language::English);
        ASSERT_EQ(result.action, ParseResult::Action::Run) << result.error.toStdString();
        EXPECT_EQ(result.invocation.passwordFile, QStringLiteral("-"));
        EXPECT_EQ(result.invocation.inputs, QStringList({"f"}));
    }

    result = parseArguments(split("audio --to wma --bitrate 192 -o d a.wav"), Language::English);
    ASSERT_EQ(result.action, ParseResult::Action::Run);
    EXPECT_EQ(result.invocation.bitrate, 192);

    // Audio: WMA unless --to says otherwise; each kind's option in its range.
    const struct {
        const char* line;
        const char* to;
        std::optional<int> bitrate;
        std::optional<int> quality;
    } audio[] = {
        {"audio -o d a.flac", "wma", {}, {}},
        {"audio --quality=0 --to mp3 -o d a.ogg", "mp3", {}, 0},
        {"audio --to mp3 --bitrate 320 -o d a.ogg", "mp3", 320, {}},
        {"audio --to aac --bitrate 33 -o d a.wma", "aac", 33, {}},
        {"audio --to opus --bitrate 510 -o d a.m4a", "opus", 510, {}},
        {"audio --to flac --quality 8 -o d a.aiff", "flac", {}, 8},
    };
    for (const auto& c : audio) {
        SCOPED_TRACE(c.line);
        result = parseArguments(split(c.line), Language::English);
        ASSERT_EQ(result.action, ParseResult::Action::Run) << result.error.toStdString();
        EXPECT_EQ(result.invocation.to, QString::fromLatin1(c.to));
        EXPECT_EQ(result.invocation.bitrate, c.bitrate);
        EXPECT_EQ(result.invocation.quality, c.quality);
    }

    // Help is reached both alone and after a command name.
    EXPECT_EQ(parseArguments(split("--help"), Language::English).action, ParseResult::Action::Help);
    EXPECT_EQ(parseArguments(split("zip --help"), Language::English).action,
              ParseResult::Action::Help);
    EXPECT_EQ(parseArguments(split("--version"), Language::English).action,
              ParseResult::Action::Version);
}

TEST(CliArguments, NamesInUsageErrorsAreEscapedAndNeverTakenAsPlaceholders) {
    // The --to value holds a newline, an escape character and "%2". The error must show the first
    // two escaped and keep "%2" as written, so the value is not rewritten when later placeholders
    // of the message are filled.
    ParseResult result =
        parseArguments({"convert", "--to", "x\n%2\x1b[31m", "-o", "d", "a"}, Language::English);
    EXPECT_FALSE(result.error.contains(QLatin1Char('\n')));
    EXPECT_FALSE(result.error.contains(QChar(0x1b)));
    EXPECT_TRUE(result.error.contains(QStringLiteral("%2"))) << result.error.toStdString();
}

TEST(CliMessages, JapaneseWhereTheMessageLocaleSaysSo) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    } cases[] = {
        {nullptr, nullptr, "ja_JP.UTF-8", Language::Japanese},
        {nullptr, nullptr, "ja", Language::Japanese},
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", Language::Japanese},
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", Language::English},
        {"", "", "ja_JP.UTF-8", Language::Japanese},
        {nullptr, nullptr, "jam_XX", Language::English},
        {nullptr, nullptr, nullptr, Language::English},
    };
    // The three arguments are LC_ALL, LC_MESSAGES and LANG in falling precedence. LC_ALL "C" gives
    // English over Japanese in the other two, empty strings count as unset, and the language part
    // must be exactly "ja", so "jam_XX" stays English.
    for (const auto& c : cases) {
        EXPECT_EQ(languageFromEnvironment(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lang ? c.lang : "(null)");
    }
    EXPECT_EQ(message(Language::Japanese, Msg::NoSuchFile), QStringLiteral("ファイルがありません"));
}

TEST(CliJson, StringsAreEscapedAndNeverCarryRawUndecodableBytes) {
    const std::pair<std::string, QByteArray> cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"日本語", "\"日本語\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
        {"bad\xff\xfe end", "\"bad\\ufffd\\ufffd end\""},
        {"cut \xe6\x97", "\"cut \\ufffd\\ufffd\""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(jsonString(input), expected) << input;
    }
    // Each add call returns the object, so calls chain. Keys are written in the order added, with
    // no spaces, an empty number as null and a nested object inline, which gives the single line
    // expected below.
    JsonObject inner;
    inner.addString("mime", "image/png").addNumber("bytes", 12);
    JsonObject outer;
    outer.addString("k", "v")
        .addNumber("n", std::nullopt)
        .addBool("b", false)
        .addObject("o", inner);
    EXPECT_EQ(outer.text(),
              QByteArray(R"({"k":"v","n":null,"b":false,"o":{"mime":"image/png","bytes":12}})"));
}

TEST(CliReporter, ResultLinesEscapeNamesAsTheWindowDoes) {
    // okLine writes "ok: " then the input and output joined by " -> ".
    EXPECT_EQ(okLine(QStringLiteral("a.png"), QStringLiteral("out/a.jpg")),
              QStringLiteral("ok: a.png -> out/a.jpg"));
    // errorLine puts the name between "error: " and ": reason". The newline and escape in the name
    // are escaped, so a name can neither start a second, fake "ok:" line nor pass a terminal
    // control sequence through.
    const QString line = errorLine(QStringLiteral("evil\nok: fake\x1b[2J"), QStringLiteral("why"));
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    EXPECT_FALSE(line.contains(QChar(0x1b)));
    EXPECT_TRUE(line.startsWith(QStringLiteral("error: evil")));
    EXPECT_TRUE(line.endsWith(QStringLiteral(": why")));
}

TEST(CliPassword, FirstLineWithoutItsEnd) {
    // firstLine keeps the bytes up to the first newline and drops a carriage return only directly
    // before it: "secret\r\nmore" gives "secret", but "a\rb\n" keeps "a\rb". A leading newline
    // gives an empty password, and text with no newline is kept whole.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"secret\n", "secret"}, {"secret\r\nmore\n", "secret"},   {"secret", "secret"},
        {"\nsecret\n", ""},     {"パス ワード\n", "パス ワード"}, {"a\rb\n", "a\rb"},
    };
    for (const auto& [content, expected] : cases) {
        EXPECT_EQ(firstLine(content), expected) << content.toStdString();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pw"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // These bytes are not UTF-8, so readPassword must give an empty password and fill reason, as
    // it must for the missing file below.
    file.write("\xff\xfe\n");
    file.close();
    QString reason;
    EXPECT_TRUE(readPassword(path, stdin, reason).isEmpty());
    EXPECT_FALSE(reason.isEmpty());
    // reason is cleared so that the next check proves the missing file sets it again.
    reason.clear();
    EXPECT_TRUE(readPassword(dir.filePath(QStringLiteral("missing")), stdin, reason).isEmpty());
    EXPECT_FALSE(reason.isEmpty());
}

TEST(CliOutputs, AStagedFileReplacesAnExistingOneOnlyWhenAsked) {
    QTemporaryDir dir;
    // ASSERT inside the void lambda only leaves the lambda, so a failed open skips the write and
    // is still reported.
    auto write = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    auto read = [](const QString& path) {
        QFile file(path);
        // A missing file reads as "(missing)", so it can never match an expected content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    StagingFolder staging(dir.path());
    ASSERT_TRUE(staging.isValid());
    // The staging folder is a hidden dot folder directly inside the directory it was given.
    EXPECT_TRUE(staging.path().startsWith(dir.path() + QStringLiteral("/.")));
    const QString staged = staging.pathFor(QStringLiteral("0.png"));
    const QString target = dir.filePath(QStringLiteral("a.png"));
    write(staged, "new");
    write(target, "old");
    QString reason;
    // Without force, an existing target makes publish answer Exists and leave both files as they
    // were.
    EXPECT_EQ(publish(staged, target, false, reason), PublishResult::Exists);
    EXPECT_EQ(read(target), QByteArray("old"));
    EXPECT_EQ(read(staged), QByteArray("new"));
    // With force the staged file replaces the target and is moved, not copied, so the staged path
    // no longer exists.
    EXPECT_EQ(publish(staged, target, true, reason), PublishResult::Done);
    EXPECT_EQ(read(target), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(staged));

    write(staged, "fresh");
    const QString fresh = dir.filePath(QStringLiteral("b.png"));
    EXPECT_EQ(publish(staged, fresh, false, reason), PublishResult::Done);
    EXPECT_EQ(read(fresh), QByteArray("fresh"));
    // The previous publish moved the staged file to b.png, so there is nothing left at that path
    // and publish fails with a reason.
    EXPECT_EQ(publish(staged, dir.filePath(QStringLiteral("c.png")), false, reason),
              PublishResult::Failed);
    EXPECT_FALSE(reason.isEmpty());
    // A run that ends with something left staged takes it away with its folder.
    QString gonePath;
    {
        // When gone leaves scope its destructor must remove the folder together with the file
        // still inside it.
        StagingFolder gone(dir.path());
        gonePath = gone.path();
        write(gone.pathFor(QStringLiteral("partial")), "half");
    }
    EXPECT_FALSE(QFileInfo::exists(gonePath));
}

TEST(CliOutputs, ASignalTakesTheStagedFilesWithIt) {
    // Each block runs in a child process under EXPECT_EXIT. It leaves a finished file in a staging
    // folder and an empty archive registered with RemovedOnSignal, then raises the signal. The
    // child must still die by that same signal, and the parent must then find the directory empty,
    // hidden entries included, so both the staging folder and the registered file are removed
    // before the process ends.
    const int signalNumbers[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int signalNumber : signalNumbers) {
        // The directory is made in the parent so it outlives the child and is still there for the
        // emptiness check.
        QTemporaryDir dir;
        const QString zipStaged = dir.filePath(QStringLiteral(".kelvarro-cli-1.zip"));
        EXPECT_EXIT(
            {
                StagingFolder staging(dir.path());
                QFile done(staging.pathFor(QStringLiteral("0.png")));
                if (done.open(QIODevice::WriteOnly)) {
                    done.write("finished, not yet in place");
                    done.close();
                }
                QFile archive(zipStaged);
                if (archive.open(QIODevice::WriteOnly)) {
                    archive.close();
                }
                RemovedOnSignal archiveRemoval(zipStaged, RemovedOnSignal::Kind::File);
                ::raise(signalNumber);
            },
            ::testing::KilledBySignal(signalNumber), "");
        EXPECT_TRUE(QDir(dir.path())
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty())
            << "left after signal " << signalNumber;
    }
}
