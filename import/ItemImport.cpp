/*
 * Reads the ERP products whose barcode is six characters long, skips those whose barcode does not
 * read as a non-zero integer, and upserts each of the rest into the packing ITEM table keyed by
 * YOBIDASHI_CODE. RowWriter sets all of kItemColumns on the first row written and keeps the
 * constants. Later rows set only the item code, the POS code built from the barcode, and the first
 * name line, which itemNameLine cuts to 48 bytes and ToFullWidth widens. One PostBatch spans the
 * whole loop.
 */
#include "db/erp/ErpQuery.h"
#include "db/packing/PackingDataSet.h"
#include "import/DoubleByte.h"
#include "import/ErpQueries.h"
#include "import/ImportCommand.h"
#include "import/RowWriter.h"
#include "import/ToFullWidth.h"
#include "text/IntConv.h"

namespace kelvara {

namespace {

// The first name line holds at most 48 bytes before widening, 96 after.
constexpr qsizetype kNameBytes = 48;

// The values of an item row's own.
enum ItemValue { ItemCode, PosCode, Name };

// Every column of an item row, in the order they are set.
constexpr ImportColumn kItemColumns[] = {
    ImportColumn::perRow(u"YOBIDASHI_CODE", ItemCode),
    ImportColumn::integer(u"KAKO_DATE", 0),
    ImportColumn::integer(u"TEIKAN_JURYO", 0),
    ImportColumn::integer(u"FUTAI_JURYO", 0),
    ImportColumn::integer(u"JOGEN_JURYO", 0),
    ImportColumn::integer(u"KAGEN_JURYO", 0),
    ImportColumn::integer(u"KOKOKU_BUN", 0),
    ImportColumn::integer(u"KOTEI_SURYO", 1),
    ImportColumn::integer(u"KOTEI_TANI", 0),
    ImportColumn::integer(u"TRAY_NUMBER", 0),
    ImportColumn::integer(u"HARIKI_TAKASA", 1),
    ImportColumn::integer(u"HARIKI_SHITEI", 1),
    ImportColumn::integer(u"HARIKI_1", 1),
    ImportColumn::integer(u"HARIKI_2", 1),
    ImportColumn::integer(u"SHITABARI_UMU", 0),
    ImportColumn::integer(u"CONVEYOR_SPEED", 1),
    ImportColumn::integer(u"CONTAINER_IRISU", 1),
    ImportColumn::integer(u"SYOMI_FLG", 1),
    ImportColumn::integer(u"KAKO_TIME", 9999),
    ImportColumn::integer(u"HOZON_DATE", 0),
    ImportColumn::integer(u"SYOMI_TIME", 0),
    ImportColumn::integer(u"FIL_1", 0),
    ImportColumn::integer(u"POS_TAIKEI_1", 1),
    ImportColumn::integer(u"POS_MODE_1", 1),
    ImportColumn::perRow(u"POS_CODE_1", PosCode),
    ImportColumn::integer(u"POS_REJI_1", 0),
    ImportColumn::integer(u"POS_TAIKEI_2", 1),
    ImportColumn::integer(u"POS_MODE_2", 1),
    ImportColumn::text(u"POS_CODE_2", u""),
    ImportColumn::integer(u"POS_REJI_2", 0),
    ImportColumn::integer(u"POS_TAIKEI_3", 1),
    ImportColumn::integer(u"POS_MODE_3", 1),
    ImportColumn::text(u"POS_CODE_3", u""),
    ImportColumn::integer(u"POS_REJI_3", 0),
    ImportColumn::integer(u"POS_TAIKEI_4", 1),
    ImportColumn::integer(u"POS_MODE_4", 2),
    ImportColumn::text(u"POS_CODE_4", u""),
    ImportColumn::integer(u"POS_REJI_4", 0),
    ImportColumn::integer(u"POS_TAIKEI_5", 1),
    ImportColumn::integer(u"POS_MODE_5", 2),
    ImportColumn::text(u"POS_CODE_5", u""),
    ImportColumn::integer(u"POS_REJI_5", 0),
    ImportColumn::integer(u"ICATCH_IMAGE", 0),
    ImportColumn::integer(u"ICATCH_MODE", 0),
    ImportColumn::integer(u"SANTI_NUMBER", 0),
    ImportColumn::integer(u"KINKEN_NUMBER", 0),
    ImportColumn::integer(u"CARTON_SURYO", 1),
    ImportColumn::integer(u"KEIRYO_KBN", 1),
    ImportColumn::integer(u"BAI_TANKA", 0),
    ImportColumn::integer(u"MD_MODE", 0),
    ImportColumn::integer(u"MD_DATA", 0),
    ImportColumn::integer(u"CARTON_FUTAI", 0),
    ImportColumn::integer(u"ONDO_NUMBER", 0),
    ImportColumn::integer(u"HOHO_NUMBER", 0),
    ImportColumn::integer(u"YOKI_NUMBER", 0),
    ImportColumn::integer(u"FORMAT_1", 0),
    ImportColumn::integer(u"FORMAT_2", 0),
    ImportColumn::integer(u"FORMAT_3", 0),
    ImportColumn::integer(u"TENKA_NUMBER", 0),
    ImportColumn::integer(u"INJI_DANSU", 1),
    ImportColumn::integer(u"MOJI_SIZE_1", 2),
    ImportColumn::perRow(u"SYO_NAME_1", Name),
    ImportColumn::integer(u"MOJI_SIZE_2", 0),
    ImportColumn::text(u"SYO_NAME_2", u""),
    ImportColumn::integer(u"MOJI_SIZE_3", 0),
    ImportColumn::text(u"SYO_NAME_3", u""),
    ImportColumn::integer(u"MOJI_SIZE_4", 0),
    ImportColumn::text(u"SYO_NAME_4", u""),
    ImportColumn::integer(u"MOJI_SIZE_5", 0),
    ImportColumn::text(u"SYO_NAME_5", u""),
    ImportColumn::integer(u"MOJI_SIZE_6", 0),
    ImportColumn::text(u"SYO_NAME_6", u""),
    ImportColumn::integer(u"MOJI_SIZE_7", 0),
    ImportColumn::text(u"SYO_NAME_7", u""),
    ImportColumn::integer(u"MOJI_SIZE_8", 0),
    ImportColumn::text(u"SYO_NAME_8", u""),
    ImportColumn::integer(u"MOJI_SIZE_9", 0),
    ImportColumn::text(u"SYO_NAME_9", u""),
    ImportColumn::integer(u"MOJI_SIZE_10", 0),
    ImportColumn::text(u"SYO_NAME_10", u""),
    ImportColumn::integer(u"MOJI_SIZE_11", 0),
    ImportColumn::text(u"SYO_NAME_11", u""),
    ImportColumn::integer(u"MOJI_SIZE_12", 0),
    ImportColumn::text(u"SYO_NAME_12", u""),
    ImportColumn::integer(u"MOJI_SIZE_13", 0),
    ImportColumn::text(u"SYO_NAME_13", u""),
    ImportColumn::integer(u"MOJI_SIZE_14", 0),
    ImportColumn::text(u"SYO_NAME_14", u""),
    ImportColumn::integer(u"MOJI_SIZE_15", 0),
    ImportColumn::text(u"SYO_NAME_15", u""),
    ImportColumn::integer(u"MOJI_SIZE_16", 0),
    ImportColumn::text(u"SYO_NAME_16", u""),
    ImportColumn::integer(u"MOJI_SIZE_17", 0),
    ImportColumn::text(u"SYO_NAME_17", u""),
    ImportColumn::integer(u"MOJI_SIZE_18", 0),
    ImportColumn::text(u"SYO_NAME_18", u""),
};

// The column's index in the ERP result; throws "<component>: Field 'X' not found".
int erpField(const ErpQuery& erp, QStringView name) {
    // fieldIndex answers a negative index for a missing column without failing, so the column is
    // then read by name to raise the data layer's own error, whose text matches any by-name read.
    const int index = erp.fieldIndex(name);
    if (index < 0) {
        erp.fieldBytes(name);
    }
    return index;
}

// Written into code, in the capacity it kept from the row before.
QByteArrayView posCode(QByteArrayView barcode, QByteArray& code) {
    // truncate(0) empties the text but keeps its allocation, so the append chain reuses it:
    // barcode 123456 gives the 12 bytes 201234560000. The returned view points into code and holds
    // only until code is next changed.
    code.truncate(0);
    return code.append("20").append(barcode).append("0000");
}

}  // namespace

std::span<const ImportColumn> itemColumns() { return kItemColumns; }

// A cut through a double-byte character drops its lone lead byte, so that no broken character
// is stored.
QByteArrayView itemNameLine(QByteArrayView name) {
    // Walks whole characters so a lead byte is never parted from its trail: with 47 single bytes
    // followed by a two-byte character, next becomes 49, past 48, so end stays at 47 and the pair
    // is left out.
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype next = end + characterLength(name, end);
        if (next > kNameBytes) {
            break;
        }
        end = next;
    }
    // Trimming follows the cut, so blanks left at the cut's end go too. No byte at or below 32 is
    // a lead or trail byte, so trimming never splits a pair. An empty or all-blank name gives an
    // empty view.
    qsizetype begin = 0;
    while (begin < end && static_cast<unsigned char>(name[begin]) <= 32) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(name[end - 1]) <= 32) {
        --end;
    }
    return name.sliced(begin, end - begin);
}

int importItems(ImportSources& sources) {
    ErpQuery& erp = sources.erp;
    PackingDataSet& table = sources.table;
    // The query is closed before its text is replaced and opened afterwards, so the loop reads
    // this query's result.
    erp.close();
    erp.setCommandText(kItemQuery);
    erp.open();

    // Each row's texts are made in the same arrays, which keep their capacity across the rows.
    QByteArray posCodeText;
    QByteArray nameText;
    RowWriter row(table);
    int written = 0;
    // Found by name on the first row, where a missing one fails as fieldText would.
    int barcodeField = -1;
    int nameField = -1;
    // Declared after row, so it is destroyed before row's destructor drops the kept constants and
    // resets the row identity.
    const PackingDataSet::PostBatch batch(table);
    for (; !erp.eof(); erp.next()) {
        // Taken once, on the first row, and reused, so a missing PROD_BARCODE fails before any row
        // is written.
        if (barcodeField < 0) {
            barcodeField = erpField(erp, u"PROD_BARCODE");
        }
        const QByteArrayView barcode = erp.fieldBytes(barcodeField);
        // A barcode that is not an integer, or reads as zero, gives 0 and is skipped without a
        // post.
        const std::int32_t itemCode = strToIntDef(barcode, 0);
        if (itemCode == 0) {
            continue;
        }
        // The row is located or appended before any column is set, so the setters write into that
        // row; the key column is set again through ItemCode.
        row.editOrAppend(u"YOBIDASHI_CODE", itemCode);
        row.writeRow(kItemColumns, [&](const ImportColumn& column) {
            switch (column.tag) {
                case ItemCode:
                    row.setInteger(column.name, itemCode);
                    break;
                case PosCode:
                    row.setAnsiText(column.name, posCode(barcode, posCodeText));
                    break;
                case Name:
                    // PROD_NAME is looked up only once a row reaches its name column, so a result
                    // whose rows are all skipped never asks for it.
                    if (nameField < 0) {
                        nameField = erpField(erp, u"PROD_NAME");
                    }
                    // The name comes from the ERP field, not from nameText, as ToFullWidth
                    // requires of its destination; at most 48 bytes widen to at most 96.
                    ToFullWidth(itemNameLine(erp.fieldBytes(nameField)), nameText);
                    row.setAnsiText(column.name, nameText);
                    break;
            }
        });
        // Counted whether the post updated a located row or stored an appended one.
        table.post();
        ++written;
    }
    return written;
}

}  // namespace kelvara
