#pragma once

#include <QStringView>
#include <span>

namespace kelvara {

// One column of the rows an import writes: a constant, the same on every row, or a value of the
// row's own, which the import tells apart by its perRow tag.
struct ImportColumn {
    enum class Kind { Integer, Text, PerRow };
    static constexpr ImportColumn integer(QStringView name, int value) {
        return {name, Kind::Integer, value, {}, 0};
    }
    static constexpr ImportColumn text(QStringView name, QStringView value) {
        return {name, Kind::Text, 0, value, 0};
    }
    static constexpr ImportColumn perRow(QStringView name, int tag) {
        return {name, Kind::PerRow, 0, {}, tag};
    }
    QStringView name;
    Kind kind;
    int integerValue;
    QStringView textValue;
    int tag;
};

// The columns each import writes, in the order it sets them on a row.
std::span<const ImportColumn> itemColumns();
std::span<const ImportColumn> storeColumns();
std::span<const ImportColumn> orderColumns();

}  // namespace kelvara
