/*
 * Writes values into the buffer of the row being edited or inserted. Each setter resolves its
 * field through editableField, which requires an open data set, an index in range and the edit or
 * insert state. A value of the column's own kind goes straight into its cell; any other goes
 * through setConverted and convertedForField. Each set marks the row modified through noteChanged,
 * so the next move posts it. setDisplayText also records the field, so that post can refuse a
 * typed text longer than its column.
 */
#include "db/packing/FieldConversion.h"
#include "db/packing/PackingDataSet.h"
#include "text/CodePage.h"
#include "util/Error.h"

// The edit buffer's setters: a value set converted into its column's kind, and the constants.
namespace kelvara {

void PackingDataSet::setInteger(QStringView fieldName, qint64 value) {
    setInteger(fieldByName(fieldName), value);
}

// The inline setInteger falls back here when not editing, for an index out of range, or for a
// non-integer column, so the checks here raise the errors the inline path skips.
void PackingDataSet::setIntegerConverted(int fieldIndex, qint64 value) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Integer) {
        setConverted(fieldIndex, def, QVariant(value));
        return;
    }
    buffer_.cellToSet(fieldIndex).setInteger(value);
    noteChanged();
}

void PackingDataSet::keepColumnsConstant(const std::vector<int>& fieldIndexes) {
    requireActive();
    requireEditing();
    // Every index is checked before any is kept, so a failing list keeps none.
    for (const int index : fieldIndexes) {
        const FieldDef& def = field(index);  // throws for an index out of bounds
        // A column kept constant holds the value set on this row: one never set would write
        // nothing on every row after.
        if (!buffer_.isSet(index)) {
            throw Error(
                componentName_,
                QStringLiteral("Field '%1' is kept constant before it is set").arg(def.name));
        }
    }
    buffer_.constants().keep(fieldIndexes);
}

void PackingDataSet::setFloat(QStringView fieldName, double value) {
    setFloat(fieldByName(fieldName), value);
}

void PackingDataSet::setFloat(int fieldIndex, double value) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Float) {
        setConverted(fieldIndex, def, QVariant(value));
        return;
    }
    buffer_.cellToSet(fieldIndex).setFloat(value);
    noteChanged();
}

void PackingDataSet::setAnsiText(QStringView fieldName, QByteArrayView codePageText) {
    setAnsiText(fieldByName(fieldName), codePageText);
}

void PackingDataSet::setAnsiText(int fieldIndex, QByteArrayView codePageText) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Text && def.kind != FieldKind::Memo) {
        // A non-text column gets the code page text decoded to a QString first, so it converts the
        // same way setText would.
        setConverted(fieldIndex, def, QVariant(fromAnsi(codePageText)));
        return;
    }
    ansiToUtf8(codePageText, buffer_.cellToSet(fieldIndex).fillUtf8Text());
    noteChanged();
}

void PackingDataSet::setText(QStringView fieldName, const QString& text) {
    setText(fieldByName(fieldName), text);
}

void PackingDataSet::setText(int fieldIndex, const QString& text) {
    const FieldDef& def = editableField(fieldIndex);
    if (def.kind != FieldKind::Text && def.kind != FieldKind::Memo) {
        setConverted(fieldIndex, def, QVariant(text));
        return;
    }
    buffer_.cellToSet(fieldIndex).setText(text);
    noteChanged();
}

void PackingDataSet::setDisplayText(int fieldIndex, const QString& text) {
    setValue(fieldIndex, QVariant(text));
    // Each field is recorded once, however often it is typed, and only after setValue succeeded,
    // so a refused value is never size-checked.
    if (!typedFields_.contains(fieldIndex)) typedFields_.append(fieldIndex);
}

// Imports store what they set; a text typed by hand fits its column.
void PackingDataSet::checkTypedSizes() const {
    for (const int fieldIndex : typedFields_) {
        const FieldDef& def = fields_[static_cast<size_t>(fieldIndex)];
        // The value is read back from the buffer, so the check sees the converted value. Only
        // QString values in columns of positive size are checked, counted in UTF-16 code units:
        // with a size of 10, an 11-character text throws.
        const QVariant typed = value(fieldIndex);
        if (def.size > 0 && typed.typeId() == QMetaType::QString &&
            typed.toString().size() > def.size) {
            throw Error(componentName_, QStringLiteral("'%1' does not fit field '%2' of size %3")
                                            .arg(typed.toString(), def.name)
                                            .arg(def.size));
        }
    }
}

void PackingDataSet::setValue(int fieldIndex, const QVariant& value) {
    setConverted(fieldIndex, editableField(fieldIndex), value);
}

const FieldDef& PackingDataSet::editableField(int fieldIndex) const {
    requireActive();
    // The index is bounds-checked before the state, so a bad index throws its own error even
    // outside an edit.
    const FieldDef& def = field(fieldIndex);
    requireEditing();
    return def;
}

void PackingDataSet::requireEditing() const {
    if (!editing()) {
        throw Error(componentName_, QStringLiteral("Dataset not in edit or insert mode"));
    }
}

void PackingDataSet::setConverted(int fieldIndex, const FieldDef& def, const QVariant& value) {
    // may refuse it: nothing changes
    const QVariant converted = convertedForField(def, value, componentName_);
    buffer_.cellToSet(fieldIndex).assign(converted);
    noteChanged();
}

}  // namespace kelvara
