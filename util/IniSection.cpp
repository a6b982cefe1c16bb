/*
 * Scans an ini text once, line by line, collecting the key and value pairs of the first section
 * with the wanted name; value then searches those pairs.
 */
#include "util/IniSection.h"

#include "util/ConfigFile.h"

namespace kelvara {

std::optional<IniSection> IniSection::find(const QByteArray& fileText, QStringView name) {
    std::optional<IniSection> section;
    bool inSection = false;
    for (const QByteArray& rawLine : configTextAsUtf8(fileText).split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[') && line.endsWith(']')) {
            const QString header = QString::fromLatin1(line.mid(1, line.size() - 2).trimmed());
            // Once a section has been found, any later header ends it, even one with the same
            // name.
            inSection = !section && header.compare(name, Qt::CaseInsensitive) == 0;
            if (inSection) section.emplace();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        // Lines outside the section, comment lines and lines without '=' are skipped; trimmed also
        // drops a carriage return.
        if (!inSection || line.startsWith(';') || equals < 0) continue;
        section->entries_.append(
            {QString::fromLatin1(line.left(equals).trimmed()), line.mid(equals + 1).trimmed()});
    }
    return section;
}

QByteArray IniSection::value(QStringView key) const {
    for (const auto& [name, value] : entries_) {
        if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

}  // namespace kelvara
