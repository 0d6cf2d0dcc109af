/*
 * Builds the Japanese texts a player window shows and computes the geometry for fitting a picture
 * into it. Nothing here keeps state between calls: callers pass paths, raised errors, times or a
 * CStatusInfo and get finished strings, sizes or rectangles back. The failure texts build on each
 * other, from a bare reason to a message that names the path, and only finding that reason touches
 * the file system. The status line is assembled from parts in a fixed order, then rebuilt with
 * fewer of them until a caller's width test accepts it.
 */
#include "app/window/player_texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>

#include "app/window/commands.h"
#include "stream/stream.h"

#ifndef KELVRA_VERSION
// Must be a string literal, because VersionText joins it to its neighbours by literal
// concatenation.
#define KELVRA_VERSION "unknown"
#endif

namespace quon {

namespace {

// A frame count that FitStatus has dropped.
constexpr uint64_t kNoFrameCount = ~uint64_t(0);

// Pixels of aspect rounding that a fit may stretch over instead of leaving bars.
constexpr int kFillWithin = 3;

}  // namespace

QString WindowTitleFor(const QString& path) {
    const QString title = QString::fromUtf8(kWindowTitle);
    if (path.isEmpty())
        return title;
    return QFileInfo(path).fileName() + QStringLiteral(" - ") + title;
}

QString DropHintText() {
    return QString::fromUtf8("動画ファイルをここにドロップしてください\n(Ctrl+O で開く)");
}

QString TimeMeasurementText() {
    return QString::fromUtf8("時間計測モード: 描画せずにデコードしています");
}

// Works by elimination, so the order of the checks matters: a lookup error first, then the kind of
// file, then whether it can be read, then whether it is empty. The last text is what remains when
// none of these applies; the content itself is never examined here.
QString UnplayableReason(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    int error = 0;
    const std::string kind = NonRegularFileKind(name.constData(), &error);
    if (error == ENOENT || error == ENOTDIR)
        return QString::fromUtf8("ファイルがありません");
    if (error != 0)
        return QString::fromUtf8("読み込めません");
    if (kind == "a directory")
        return QString::fromUtf8("フォルダです");
    if (kind == "a named FIFO")
        return QString::fromUtf8("名前付きパイプ (FIFO) です");
    if (kind == "a character device" || kind == "a block device")
        return QString::fromUtf8("デバイスです");
    if (!kind.empty())
        return QString::fromUtf8("通常のファイルではありません");
    // A regular file: a non-blocking open cannot wait, whatever it is.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // The descriptor only proves that the file can be opened for reading, so it is closed at once.
    if (fd < 0)
        return QString::fromUtf8("読み込めません");
    ::close(fd);
    if (QFileInfo(path).size() == 0)
        return QString::fromUtf8("空のファイルです");
    return QString::fromUtf8("対応していない形式です");
}

// The refusal is appended only to the fallback reason, since a missing or empty file explains
// itself. The fallback is recognised by its text, so the literal here must stay identical to the
// last one returned by the one-argument overload.
QString UnplayableReason(const QString& path, const QString& refusal) {
    const QString reason = UnplayableReason(path);
    if (refusal.isEmpty() || reason != QString::fromUtf8("対応していない形式です"))
        return reason;
    return reason + QStringLiteral(": ") + refusal;
}

QString OpeningText(const QString& path) {
    return QString::fromUtf8("開いています: ") + path;
}

QString NoPictureMessage(const QString& path) {
    return QString::fromUtf8("画像をひとつもデコードできませんでした: ") + path;
}

QString UnplayableMessage(const QString& path, const QString& reason) {
    return QString::fromUtf8("再生できません: ") + path + QStringLiteral(" (") + reason + QStringLiteral(")");
}

QString StreamErrorText(const QString& error) {
    // The messages the decoders and sources raise, as they raise them.
    struct Entry {
        const char* raised;
        const char* shown;
    };
    // The raised strings are keys compared whole and byte for byte as UTF-8, punctuation and
    // Japanese included. Rewording a message where it is raised, without changing it here, makes
    // the lookup miss.
    static constexpr Entry kTexts[] = {
        {"The stream ends inside a picture.", "ファイルが途中で切れています"},
        {"Improper or missing sequence end code.", "ファイルが途中で切れています"},
        {"Not supported - D Frame", "対応していない形式の画像 (D ピクチャ) が含まれています"},
        {"This is not an MPEG stream.", "MPEG のデータではありません"},
        {"This is an MPEG-2 stream, not MPEG-1.", "MPEG-2 のデータです (MPEG-1 ではありません)"},
        {"Error parsing Theora stream headers; 不正なストリーム？", "Theora のヘッダーが壊れています"},
        {"Error parsing Vorbis stream headers; 不正なストリーム？", "Vorbis のヘッダーが壊れています"},
        {"End of file while searching for codec headers.", "ヘッダーの途中でファイルが終わっています"},
        {"std::bad_alloc", "メモリが足りません"},
        {"unknown error", "原因のわからないエラーです"},
    };
    const QByteArray raised = error.toUtf8();
    for (const Entry& entry : kTexts)
        if (raised == entry.raised)
            return QString::fromUtf8(entry.shown);
    // An error without an entry is shown as it was raised, so no detail is lost.
    return error;
}

QString StreamErrorMessage(const QString& path, const QString& error) {
    return QString::fromUtf8("再生中にエラーが起きました: ") + path + QStringLiteral(" (") +
           StreamErrorText(error) + QStringLiteral(")");
}

QString OpenDialogFilter() {
    // MPEG-1 and Ogg are our own; the rest are what FFmpeg commonly reads.
    const QStringList patterns = {"*.mpg", "*.mpeg", "*.mpe", "*.m1v", "*.dat",  "*.ogv", "*.ogg",  "*.vob",
                                  "*.m2v", "*.m2p",  "*.ts",  "*.mts", "*.m2ts", "*.mkv", "*.webm", "*.mp4",
                                  "*.m4v", "*.mov",  "*.avi", "*.wmv", "*.flv",  "*.3gp", "*.y4m"};
    // Qt's file dialogs separate filters with ";;" and read the patterns, split by spaces, from
    // the parentheses.
    return QString::fromUtf8("動画ファイル (") + patterns.join(' ') +
           QString::fromUtf8(");;すべてのファイル (*)");
}

// Time is in 100 ns units, so 10000 make a millisecond. 754320000 gives 75432 ms and reads
// "1:15.432". Minutes are not carried into hours, and a negative time reads "0:00.000".
QString FormatMediaTime(int64_t time) {
    const int64_t ms = std::max<int64_t>(time, 0) / 10000;
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000)
        .arg(ms / 1000 % 60, 2, 10, QChar('0'))
        .arg(ms % 1000, 3, 10, QChar('0'));
}

// Fractions of a second are cut off, not rounded. The hour field appears from 3600 s on: 3599 s
// reads "59:59" and 3600 s reads "1:00:00".
QString FormatClock(int64_t time) {
    const int64_t seconds = std::max<int64_t>(time, 0) / 10000000;
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

QString DecodeModeText(DecodeMode mode) {
    return QString::fromUtf8(mode == DecodeMode::kFast ? "高速復号" : "標準復号");
}

// Empty fields leave no gap, because only the parts present are joined. Time measurement replaces
// both the frame count and the position.
QString FormatStatus(const CStatusInfo& info) {
    QStringList parts = {info.source};
    if (!info.decodeMode.isEmpty())
        parts.append(info.decodeMode);
    if (!info.pictureSize.isEmpty())
        parts.append(QStringLiteral("%1x%2").arg(info.pictureSize.width()).arg(info.pictureSize.height()));
    if (info.timeMeasurement) {
        parts.append(QString::fromUtf8("時間計測"));
    } else {
        if (info.frame != kNoFrameCount)
            parts.append(QString::fromUtf8("フレーム %1").arg(info.frame));
        // One formatter serves both position and duration, so the two always have the same
        // precision. A negative duration means it is unknown and is shown as dashes.
        const auto format = info.seconds ? FormatClock : FormatMediaTime;
        parts.append(format(info.time) + QStringLiteral(" / ") +
                     (info.duration >= 0 ? format(info.duration) : QStringLiteral("--:--")));
    }
    // The end takes precedence: a stream that is both ended and paused shows only the end.
    if (info.ended)
        parts.append(QString::fromUtf8("終了"));
    else if (info.paused)
        parts.append(QString::fromUtf8("一時停止"));
    if (!info.timingLine.isEmpty())
        parts.append(info.timingLine);
    return parts.join(QStringLiteral("  "));
}

// Tries the full text first, then gives up one detail at a time on a copy, leaving the caller's
// info untouched. The note is added to every attempt and is never dropped.
QString FitStatus(const CStatusInfo& info, const QString& note,
                  const std::function<bool(const QString&)>& fits) {
    const auto text = [&](const CStatusInfo& shown) {
        const QString status = FormatStatus(shown);
        return note.isEmpty() ? status : status + QStringLiteral("  ") + note;
    };
    CStatusInfo shorter = info;
    QString fitted = text(shorter);
    if (fits(fitted))
        return fitted;
    // What a glance at a small window wants last: where it is, and whether it plays.
    const std::function<void(CStatusInfo*)> drops[] = {
        [](CStatusInfo* s) { s->timingLine.clear(); },    [](CStatusInfo* s) { s->pictureSize = QSize(); },
        [](CStatusInfo* s) { s->frame = kNoFrameCount; }, [](CStatusInfo* s) { s->decodeMode.clear(); },
        [](CStatusInfo* s) { s->seconds = true; },
    };
    // The drops accumulate, so their order in the array sets what is lost first. If even the
    // shortest text fails the test, it is returned anyway and the caller must cope with the
    // excess.
    for (const auto& drop : drops) {
        drop(&shorter);
        fitted = text(shorter);
        if (fits(fitted))
            break;
    }
    return fitted;
}

// A codec name is used only for the FFmpeg source; without one, that source falls back to its
// plain name like the others.
QString SourceText(SourceKind source, const QString& codec) {
    if (source == kFFmpegSource && !codec.isEmpty())
        return codec + QStringLiteral(" (FFmpeg)");
    return QString::fromUtf8(SourceName(source));
}

QString VersionText() {
    return QString::fromUtf8(
        "kelvra " KELVRA_VERSION
        "\n\n動画プレーヤーとデコーダーのテストベンチ。MPEG-1 は自前の分離器とデコーダー、"
        "Ogg Theora は libtheora、そのほかは FFmpeg で再生します。");
}

// Never enlarges. A 1920x1080 picture in a 1280x1000 room becomes 1280x720. The 1x1 minimum
// matters for extreme shapes: 10000x1 in 1000x500 would otherwise scale to a height of 0.
QSize ShrinkToFit(QSize picture, QSize room) {
    if (picture.isEmpty() || room.isEmpty())
        return picture;
    if (picture.width() <= room.width() && picture.height() <= room.height())
        return picture;
    return picture.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// Unlike ShrinkToFit, this also enlarges, and it returns a position inside the area. An empty
// picture or area gives a null rectangle.
QRect FitRect(QSize picture, QSize area) {
    if (picture.isEmpty() || area.isEmpty())
        return QRect();
    QSize fitted = picture.scaled(area, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    // Both sides must be within the tolerance. For a 640x480 picture in a 1000x752 area, the
    // scaled size is 1000x750, two pixels short of the area, so the whole 1000x752 is filled.
    const auto near = [](QSize a, QSize b, int by) {
        return std::abs(a.width() - b.width()) <= by && std::abs(a.height() - b.height()) <= by;
    };
    // A window sized for the picture may differ from it by a few pixels of
    // rounding (one side truncated there, the other here): show the picture
    // 1:1 then, not blurred by a scale of 0.997, or else fill the area rather
    // than leave hairline bars.
    if (near(fitted, picture, 1) && picture.width() <= area.width() && picture.height() <= area.height())
        fitted = picture;
    else if (near(fitted, area, kFillWithin))
        fitted = area;
    // Centres the result: 640x480 in 800x480 starts at x = 80. With an odd remainder the spare
    // pixel falls on the right or bottom.
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

}  // namespace quon
