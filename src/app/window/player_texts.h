// What the window tells its user: the title, the status line, the messages
// in the client area (Japanese, like the menu), and the picture's fit.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>

#include "pipeline/frame_source.h"

namespace quon {

// "NAME - kelvra" for a file, "kelvra" with none.
QString WindowTitleFor(const QString& path);

// Shown in the empty client area.
QString DropHintText();
// Shown instead of pictures while a file plays in time-measurement mode.
QString TimeMeasurementText();

// Why a file cannot be played, judged from the file itself after every
// source refused it: missing, a folder, a named FIFO, a device or a socket,
// unreadable, empty, or a format that nothing reads. Looks with stat and a
// non-blocking open, so it never waits for a FIFO's writer.
QString UnplayableReason(const QString& path);
// The same, with the reason of the last source's refusal added to a format
// that nothing reads ("対応していない形式です: cannot load libavformat.so.59, ...").
QString UnplayableReason(const QString& path, const QString& refusal);
// Shown while a file is being opened (its sources tried).
QString OpeningText(const QString& path);
// A file that a source accepted but that gave not one picture.
QString NoPictureMessage(const QString& path);
// "再生できません: FILE (reason)".
QString UnplayableMessage(const QString& path, const QString& reason);
// A stream error that ended decoding early: "再生中にエラーが起きました: FILE
// (what happened)", in the words of StreamErrorText.
QString StreamErrorMessage(const QString& path, const QString& error);
// What a decoder's or source's error message means, in Japanese
// ("ファイルが途中で切れています" for a stream cut inside a picture); a
// message that the table does not know is given as it is.
QString StreamErrorText(const QString& error);

// The file dialog's filter: the formats kelvra plays, then every file.
QString OpenDialogFilter();

struct CStatusInfo {
    QString source;      // "mpeg1", "theora", "h264 (FFmpeg)": SourceText
    QSize pictureSize;   // of the open file
    uint64_t frame = 0;  // frames shown so far: the number of the picture shown (1 the first)
    int64_t time = 0;    // time of the frame shown last, 100 ns units
    bool paused = false;
    bool timeMeasurement = false;  // decoded without showing
    QString timingLine;            // once decoding has ended
    QString decodeMode;            // the MPEG-1 decoder's (DecodeModeText); empty for other sources
    int64_t duration = -1;         // of the stream, 100 ns units; negative: not known
    bool ended = false;            // shown to its end: "終了" instead of the pause
    bool seconds = false;          // the times to the second (FormatClock), not the millisecond
};
// "mpeg1  標準復号  352x240  フレーム 12  0:00.480 / 0:08.000" ("/ --:--"
// while the duration is not known), with the pause or the end, the time
// measurement and the timing line added when they apply.
QString FormatStatus(const CStatusInfo& info);
// The longest of FormatStatus's texts, dropping first the timing line, then
// the size, the frame count, the decode mode and the times' milliseconds,
// that `fits` accepts; the shortest when none fits (the caller elides it).
QString FitStatus(const CStatusInfo& info, const QString& note,
                  const std::function<bool(const QString&)>& fits);
// What the status line calls a source: "mpeg1" and "theora" for kelvra's
// own decoders, the codec and "(FFmpeg)" for FFmpeg's ("h264 (FFmpeg)").
QString SourceText(SourceKind source, const QString& codec);
// The version box's text.
QString VersionText();
// "標準復号" (the standard's pictures) or "高速復号" (the fast design's).
QString DecodeModeText(DecodeMode mode);
// M:SS.mmm of a time in 100 ns units.
QString FormatMediaTime(int64_t time);
// M:SS, or H:MM:SS from an hour on, of a time in 100 ns units (the seek bar's).
QString FormatClock(int64_t time);

// The largest size of `picture`'s aspect that fits in `room`, never larger
// than the picture itself: a new picture's client size.
QSize ShrinkToFit(QSize picture, QSize room);
// The picture scaled to fit `area` with its aspect kept (up or down),
// centred: where it is painted. A fit that is the picture's own size but for
// rounding stays 1:1; one that misses the area by up to 3 pixels fills it.
QRect FitRect(QSize picture, QSize area);

}  // namespace quon
