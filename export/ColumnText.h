#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <algorithm>
#include <cstring>

#include "db/packing/PackingDataSet.h"
#include "text/Regional.h"

namespace kelvara {

// Bytes gathered in one growing buffer. Writing through a position of its own saves the checks
// of QByteArray's appends, which cost more than converting most values.
class TextBuffer {
public:
    void reserve(qsizetype bytes) {
        if (bytes > bytes_.size()) setCapacity(bytes);
    }
    qsizetype size() const { return size_; }
    // Room for `bytes` more at the end: write them there, then advance() past what was written.
    char* space(qsizetype bytes) {
        if (bytes_.size() - size_ < bytes) setCapacity(std::max(size_ + bytes, 2 * bytes_.size()));
        return data_ + size_;
    }
    void advance(const char* end) { size_ = end - data_; }
    void append(QByteArrayView bytes) {
        if (bytes.isEmpty()) return;
        char* at = space(bytes.size());
        std::memcpy(at, bytes.data(), static_cast<std::size_t>(bytes.size()));
        size_ += bytes.size();
    }
    void append(char c) {
        *space(1) = c;
        ++size_;
    }
    QByteArrayView view() const { return {data_, size_}; }
    void truncate(qsizetype size) { size_ = std::min(size, size_); }
    void clear() { size_ = 0; }  // keeps the capacity

private:
    void setCapacity(qsizetype bytes);
    QByteArray bytes_;  // sized to its capacity; the text is its first size_ bytes
    char* data_ = nullptr;
    qsizetype size_ = 0;
};

// Appends text, UTF-16 or UTF-8, as code page bytes; "?" stands for a character the code page
// lacks.
void appendAnsi(TextBuffer& out, QStringView text);
void appendAnsi(TextBuffer& out, QByteArrayView utf8);

// Appends the text form of a value of a column of the given kind, as code page bytes: text as
// stored, integers in decimal, floats in the general format, currency and decimal with at most
// four decimals, dates and times in the regional patterns (a date and time at midnight as the date
// alone), booleans "True" or "False", bytes unchanged, null as nothing.
// SQLite lets a column hold a value of another storage class than its kind expects (text in an
// INTEGER column, text that is no date in a DATE column): such a value is written in the form of
// what it holds, so the file shows what is stored rather than an invented value.
void appendColumnText(TextBuffer& out, FieldKind kind, const HeldValue& value,
                      const RegionalSettings& regional);

// Puts the field written from `start` to the end in double quotes, each double quote inside it
// doubled, when it holds a comma, a carriage return or a line feed, which would otherwise split
// its line's fields or its record, or begins with a double quote, which a reader would take for
// the opening quote of a field running on past its line; any other field stays as written. Code
// page 950 has none of these bytes inside a double-byte character, so the test reads bytes.
void quoteFieldIfSeparating(TextBuffer& out, qsizetype start);

}  // namespace kelvara
