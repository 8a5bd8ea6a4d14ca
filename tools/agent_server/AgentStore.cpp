#include "AgentStore.h"

#include <algorithm>

#include "PostgresStore.h"
#include "SqliteStore.h"

namespace agent {

bool IsPostgresLocation(const std::string& database)
{
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Store> OpenStore(const std::string& database, std::string* error)
{
    if (IsPostgresLocation(database)) {
        auto store = std::make_unique<PostgresStore>();
        if (store->Open(database))
            return store;
        *error = store->GetError();
        return nullptr;
    }
    auto store = std::make_unique<SqliteStore>();
    if (store->Open(database))
        return store;
    *error = store->GetError();
    return nullptr;
}

std::string LocationForLog(const std::string& database)
{
    if (!IsPostgresLocation(database))
        return database;
    // scheme://user:password@host...: the password goes.
    const std::size_t start = database.find("://") + 3;
    const std::size_t at = database.find('@', start);
    const std::size_t colon = database.find(':', start);
    if (at == std::string::npos || colon == std::string::npos || colon > at)
        return database;
    return database.substr(0, colon) + ":***" + database.substr(at);
}

std::string ByteTotalText(ByteTotal total)
{
    std::string text;
    do {
        text.push_back(static_cast<char>('0' + static_cast<int>(total % 10)));
        total /= 10;
    } while (total != 0);
    std::reverse(text.begin(), text.end());
    return text;
}

namespace {

// Control characters of a URL (a client's bytes) are shown, not sent to the terminal.
std::string Printable(const std::string& text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

void PrintSummary(const Summary& summary, std::FILE* out)
{
    std::fprintf(out, "agent_server summary: %llu reports, %llu records, %s bytes\n",
                 static_cast<unsigned long long>(summary.reports), static_cast<unsigned long long>(summary.records),
                 ByteTotalText(summary.bytes).c_str());
    for (const UrlTotal& url : summary.urls) {
        std::fprintf(out, "%14s bytes  %4llu records  %s\n", ByteTotalText(url.bytes).c_str(),
                     static_cast<unsigned long long>(url.records), Printable(url.url).c_str());
    }
}

} // namespace agent
