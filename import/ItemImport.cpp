#include <iterator>
#include <vector>

#include "db/erp/ErpQuery.h"
#include "db/packing/PackingDataSet.h"
#include "import/DoubleByte.h"
#include "import/ImportCommand.h"
#include "import/RowWriter.h"
#include "import/ToFullWidth.h"
#include "text/IntConv.h"

namespace kelvara {

namespace {

const QString kItemQuery = QStringLiteral(
    "SELECT PROD_BARCODE,PROD_NAME,PROD_SNAME,PROD_SCALE FROM PRODUCT WHERE STRLEN(PROD_BARCODE)=6 "
    "ORDER BY PROD_BARCODE ");

// The first name line holds at most 48 bytes before widening, 96 after.
constexpr qsizetype kNameBytes = 48;

enum class Source { Constant, EmptyText, ItemCode, PosCode, Name };

struct ItemColumn {
    ItemColumn(QStringView columnName, int value) : name(columnName), constant(value) {}
    ItemColumn(QStringView columnName, Source from) : name(columnName), source(from) {}
    QStringView name;
    Source source = Source::Constant;
    int constant = 0;
};

// Every column of an item row, in the order they are set.
const ItemColumn kItemColumns[] = {
    {u"YOBIDASHI_CODE", Source::ItemCode},
    {u"KAKO_DATE", 0},
    {u"TEIKAN_JURYO", 0},
    {u"FUTAI_JURYO", 0},
    {u"JOGEN_JURYO", 0},
    {u"KAGEN_JURYO", 0},
    {u"KOKOKU_BUN", 0},
    {u"KOTEI_SURYO", 1},
    {u"KOTEI_TANI", 0},
    {u"TRAY_NUMBER", 0},
    {u"HARIKI_TAKASA", 1},
    {u"HARIKI_SHITEI", 1},
    {u"HARIKI_1", 1},
    {u"HARIKI_2", 1},
    {u"SHITABARI_UMU", 0},
    {u"CONVEYOR_SPEED", 1},
    {u"CONTAINER_IRISU", 1},
    {u"SYOMI_FLG", 1},
    {u"KAKO_TIME", 9999},
    {u"HOZON_DATE", 0},
    {u"SYOMI_TIME", 0},
    {u"FIL_1", 0},
    {u"POS_TAIKEI_1", 1},
    {u"POS_MODE_1", 1},
    {u"POS_CODE_1", Source::PosCode},
    {u"POS_REJI_1", 0},
    {u"POS_TAIKEI_2", 1},
    {u"POS_MODE_2", 1},
    {u"POS_CODE_2", Source::EmptyText},
    {u"POS_REJI_2", 0},
    {u"POS_TAIKEI_3", 1},
    {u"POS_MODE_3", 1},
    {u"POS_CODE_3", Source::EmptyText},
    {u"POS_REJI_3", 0},
    {u"POS_TAIKEI_4", 1},
    {u"POS_MODE_4", 2},
    {u"POS_CODE_4", Source::EmptyText},
    {u"POS_REJI_4", 0},
    {u"POS_TAIKEI_5", 1},
    {u"POS_MODE_5", 2},
    {u"POS_CODE_5", Source::EmptyText},
    {u"POS_REJI_5", 0},
    {u"ICATCH_IMAGE", 0},
    {u"ICATCH_MODE", 0},
    {u"SANTI_NUMBER", 0},
    {u"KINKEN_NUMBER", 0},
    {u"CARTON_SURYO", 1},
    {u"KEIRYO_KBN", 1},
    {u"BAI_TANKA", 0},
    {u"MD_MODE", 0},
    {u"MD_DATA", 0},
    {u"CARTON_FUTAI", 0},
    {u"ONDO_NUMBER", 0},
    {u"HOHO_NUMBER", 0},
    {u"YOKI_NUMBER", 0},
    {u"FORMAT_1", 0},
    {u"FORMAT_2", 0},
    {u"FORMAT_3", 0},
    {u"TENKA_NUMBER", 0},
    {u"INJI_DANSU", 1},
    {u"MOJI_SIZE_1", 2},
    {u"SYO_NAME_1", Source::Name},
    {u"MOJI_SIZE_2", 0},
    {u"SYO_NAME_2", Source::EmptyText},
    {u"MOJI_SIZE_3", 0},
    {u"SYO_NAME_3", Source::EmptyText},
    {u"MOJI_SIZE_4", 0},
    {u"SYO_NAME_4", Source::EmptyText},
    {u"MOJI_SIZE_5", 0},
    {u"SYO_NAME_5", Source::EmptyText},
    {u"MOJI_SIZE_6", 0},
    {u"SYO_NAME_6", Source::EmptyText},
    {u"MOJI_SIZE_7", 0},
    {u"SYO_NAME_7", Source::EmptyText},
    {u"MOJI_SIZE_8", 0},
    {u"SYO_NAME_8", Source::EmptyText},
    {u"MOJI_SIZE_9", 0},
    {u"SYO_NAME_9", Source::EmptyText},
    {u"MOJI_SIZE_10", 0},
    {u"SYO_NAME_10", Source::EmptyText},
    {u"MOJI_SIZE_11", 0},
    {u"SYO_NAME_11", Source::EmptyText},
    {u"MOJI_SIZE_12", 0},
    {u"SYO_NAME_12", Source::EmptyText},
    {u"MOJI_SIZE_13", 0},
    {u"SYO_NAME_13", Source::EmptyText},
    {u"MOJI_SIZE_14", 0},
    {u"SYO_NAME_14", Source::EmptyText},
    {u"MOJI_SIZE_15", 0},
    {u"SYO_NAME_15", Source::EmptyText},
    {u"MOJI_SIZE_16", 0},
    {u"SYO_NAME_16", Source::EmptyText},
    {u"MOJI_SIZE_17", 0},
    {u"SYO_NAME_17", Source::EmptyText},
    {u"MOJI_SIZE_18", 0},
    {u"SYO_NAME_18", Source::EmptyText},
};

// Where the columns that take each row's own values are in kItemColumns.
const std::vector<size_t> kRowColumns = [] {
    std::vector<size_t> positions;
    for (size_t i = 0; i < std::size(kItemColumns); ++i) {
        const Source source = kItemColumns[i].source;
        if (source != Source::Constant && source != Source::EmptyText) {
            positions.push_back(i);
        }
    }
    return positions;
}();

// The column's index in the ERP result; throws "<component>: Field 'X' not found".
int erpField(const ErpQuery& erp, QStringView name) {
    const int index = erp.fieldIndex(name);
    if (index < 0) {
        erp.fieldBytes(name);
    }
    return index;
}

// Written into code, in the capacity it kept from the row before.
QByteArrayView posCode(QByteArrayView barcode, QByteArray& code) {
    code.truncate(0);
    return code.append("20").append(barcode).append("0000");
}

}  // namespace

// A cut through a double-byte character drops its lone lead byte, so that no broken character
// is stored.
QByteArrayView itemNameLine(QByteArrayView name) {
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype next = end + characterLength(name, end);
        if (next > kNameBytes) {
            break;
        }
        end = next;
    }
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
    erp.close();
    erp.setCommandText(kItemQuery);
    erp.open();

    const QString emptyText(QStringLiteral(""));
    // Each row's texts are made in the same arrays, which keep their capacity across the rows.
    QByteArray posCodeText;
    QByteArray nameText;
    RowWriter row(table);
    int written = 0;
    // Found by name on the first row, where a missing one fails as fieldText would.
    int barcodeField = -1;
    int nameField = -1;
    const PackingDataSet::PostBatch batch(table);
    for (; !erp.eof(); erp.next()) {
        if (barcodeField < 0) {
            barcodeField = erpField(erp, u"PROD_BARCODE");
        }
        const QByteArrayView barcode = erp.fieldBytes(barcodeField);
        const std::int32_t itemCode = strToIntDef(barcode, 0);
        if (itemCode == 0) {
            continue;
        }
        row.editOrAppend(u"YOBIDASHI_CODE", itemCode);
        // The constants are set on the first row; the rows after it take them from the row before
        // and set only the columns that differ.
        const auto setColumn = [&](const ItemColumn& column) {
            switch (column.source) {
                case Source::Constant:
                    row.setInteger(column.name, column.constant);
                    break;
                case Source::EmptyText:
                    row.setText(column.name, emptyText);
                    break;
                case Source::ItemCode:
                    row.setInteger(column.name, itemCode);
                    break;
                case Source::PosCode:
                    row.setAnsiText(column.name, posCode(barcode, posCodeText));
                    break;
                case Source::Name:
                    if (nameField < 0) {
                        nameField = erpField(erp, u"PROD_NAME");
                    }
                    ToFullWidth(itemNameLine(erp.fieldBytes(nameField)), nameText);
                    row.setAnsiText(column.name, nameText);
                    break;
            }
        };
        if (row.startRowAsBefore()) {
            for (const size_t position : kRowColumns) {
                row.keepUpTo(position);
                setColumn(kItemColumns[position]);
            }
            row.keepUpTo(std::size(kItemColumns));
        } else {
            for (const ItemColumn& column : kItemColumns) {
                setColumn(column);
            }
        }
        table.post();
        ++written;
    }
    return written;
}

}  // namespace kelvara
