/*
 * Keeps the service's state in one SQLite file opened in serialised mode. Before anything else
 * runs, the constructor brings the schema up to date through numbered migration steps and makes
 * sure a current promotion exists. Each public operation takes the recursive mutex and runs one or
 * more prepared statements through the scoped Statement wrapper. applyOnce wraps a route's work in
 * an immediate transaction, so the rows that work writes and the reply it returns commit or roll
 * back together. Offers are stored as JSON text holding a "{base}" placeholder, which is replaced
 * with the service address only when the offers are read.
 */
#include "backend/Store.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

namespace backend {

// Counts whole seconds since the system clock's epoch. Every received_at, created_at and promotion
// time in the file uses this unit.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// One prepared statement with positional binding; finalised on scope exit.
class Statement {
  public:
    // A length of -1 makes SQLite read the SQL up to its terminating NUL. A prepare error throws
    // with SQLite's own message.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("Failed to prepare: ") + sqlite3_errmsg(db));
    }
    // Finalising a null handle does nothing in SQLite, so this also holds after a failed prepare.
    ~Statement() { sqlite3_finalize(stmt_); }
    // Copying is disabled because two copies would finalise the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLite numbers parameters from 1, hence the pre-increment. Each call fills the next "?" in
    // order, so the binds must follow the placeholders' order. SQLITE_TRANSIENT makes SQLite copy
    // the text, so temporaries such as std::string("demo-past") may die right after the call.
    Statement& bind(const std::string& text) {
        sqlite3_bind_text(stmt_, ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(std::int64_t number) {
        sqlite3_bind_int64(stmt_, ++index_, number);
        return *this;
    }
    // True while a row is available.
    bool step() {
        // Any result other than a row or completion throws, such as a constraint violation or a
        // lock still held after the busy timeout.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw std::runtime_error(std::string("Failed to run: ") + sqlite3_errmsg(db_));
    }
    std::string text(int column) {
        // The length comes from sqlite3_column_bytes after the text call, so text with embedded
        // NULs survives whole. A SQL NULL becomes an empty string.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    // A SQL NULL reads as 0.
    std::int64_t number(int column) { return sqlite3_column_int64(stmt_, column); }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    // This index is never reset, so a Statement binds a single set of values. The loops below
    // create a new Statement for each row.
    int index_ = 0;
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// There is no IF NOT EXISTS because only migration step 1 runs this, on a file still at version 0.
// The UNIQUE pairs on participants and winners are what make join's INSERT OR IGNORE and
// addWinner's INSERT OR REPLACE act per pair.
const char* const kSchema = R"sql(
CREATE TABLE promotions (id TEXT PRIMARY KEY, title TEXT NOT NULL, start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL);
CREATE TABLE participants (promotion_id TEXT NOT NULL, email TEXT NOT NULL, joined_at INTEGER NOT NULL,
                           UNIQUE (promotion_id, email));
CREATE TABLE entries (id INTEGER PRIMARY KEY, promotion_id TEXT NOT NULL, email TEXT NOT NULL,
                      description TEXT NOT NULL, points INTEGER NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE winners (promotion_id TEXT NOT NULL, user_id TEXT NOT NULL, prize INTEGER NOT NULL,
                      UNIQUE (promotion_id, user_id));
CREATE TABLE offers (position INTEGER PRIMARY KEY, offer_id TEXT NOT NULL UNIQUE, json TEXT NOT NULL);
CREATE TABLE pings (id INTEGER PRIMARY KEY, received_at INTEGER NOT NULL, source TEXT, product_id TEXT,
                    dist_id TEXT, env TEXT, body TEXT);
CREATE TABLE telemetry (id INTEGER PRIMARY KEY, received_at INTEGER NOT NULL, name TEXT, body TEXT);
CREATE TABLE hits (id INTEGER PRIMARY KEY, received_at INTEGER NOT NULL, body TEXT);
CREATE TABLE crash_reports (id INTEGER PRIMARY KEY, received_at INTEGER NOT NULL, project TEXT, body BLOB);
)sql";

// The replies of posts that carried an idempotency key, kept for good (a test service's lifetime).
const char* const kKeysSchema = R"sql(
CREATE TABLE IF NOT EXISTS idempotency_keys (method TEXT NOT NULL, path TEXT NOT NULL, key TEXT NOT NULL,
                                             status INTEGER NOT NULL, content_type TEXT NOT NULL,
                                             body TEXT NOT NULL, created_at INTEGER NOT NULL,
                                             PRIMARY KEY (method, path, key));
)sql";

// Each URL holds "{base}" rather than an address, so stored rows do not depend on the port.
// offers() fills the placeholder in, turning "{base}/static/demo-offer-1.png" into the service's
// own URL.
nlohmann::json demoOffer(const std::string& id, const std::string& company, const std::string& name,
                         double points) {
    return {{"offer_id", id},
            {"product_id", id + "-app"},
            {"company_name", company},
            {"logo_url", "{base}/static/" + id + ".png"},
            {"offer_image_url", "{base}/static/" + id + "-banner.png"},
            {"offer_name", name},
            {"offer_text", "Install " + name + " and keep it for a week."},
            {"offer_url", "{base}/static/" + id + ".html"},
            {"offer_how_to_url", "{base}/static/" + id + "-how-to.html"},
            {"action_button_text", "Get it"},
            {"conversion_price", 1.5},
            {"conversion_points", points},
            {"validation", {{"win_registry_key", "HKEY_CURRENT_USER\\Software\\OrbelinDemo\\" + company}}}};
}

}  // namespace

Store::Store(const std::filesystem::path& file) {
    // SQLITE_OPEN_FULLMUTEX puts the connection in serialised mode. A failed open can still yield
    // a handle, which is read for its message and then closed; a null handle means SQLite could
    // not allocate one.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("Failed to open " + file.string() + ": " + message);
    }
    // Another connection's lock is waited on for up to 2000 ms before a statement fails as busy.
    sqlite3_busy_timeout(db, 2000);
    // A test service: durability across power loss matters less than answering at once.
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
    migrate();
    // The lock is taken only because ensureCurrentPromotion expects the mutex held. migrate runs
    // before any other thread can reach this object.
    std::lock_guard lock(mutex);
    ensureCurrentPromotion(nowSeconds());
}

Store::~Store() {
    sqlite3_close(db);
}

// sqlite3_exec runs every statement in the text, which lets kSchema create all its tables in one
// call. The error text is freed before the throw.
void Store::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("Failed to run SQL: " + message);
    }
}

// A new file reads user_version 0. Each step sets the version inside its own transaction, so a
// failed step rolls back both its tables and its version, and the next start retries it. A file
// already at version 1 runs only step 2.
void Store::migrate() {
    std::int64_t current = 0;
    {
        Statement version(db, "PRAGMA user_version");
        version.step();
        current = version.number(0);
    }
    const auto step = [this](const std::function<void()>& body) {
        exec("BEGIN");
        try {
            body();
            exec("COMMIT");
        } catch (...) {
            exec("ROLLBACK");
            throw;
        }
    };
    if (current < 1) {
        step([this] {
            exec(kSchema);
            seed();
            exec("PRAGMA user_version = 1");
        });
    }
    if (current < 2) {
        step([this] {
            exec(kKeysSchema);
            exec("PRAGMA user_version = 2");
        });
    }
}

// BEGIN IMMEDIATE takes the write lock before the lookup, so no other connection can also find the
// key missing and apply it. The route's store calls inside apply re-lock the recursive mutex and
// write within this same transaction, which is why their rows commit only together with the kept
// reply.
KeptReply Store::applyOnce(const std::string& method, const std::string& path, const std::string& key,
                           const std::function<KeptReply()>& apply) {
    std::lock_guard lock(mutex);
    exec("BEGIN IMMEDIATE");
    try {
        {
            Statement kept(db,
                           "SELECT status, content_type, body FROM idempotency_keys "
                           "WHERE method = ? AND path = ? AND key = ?");
            kept.bind(method).bind(path).bind(key);
            // A kept reply is answered as stored and apply is not called. The commit only ends the
            // read.
            if (kept.step()) {
                KeptReply reply{static_cast<int>(kept.number(0)), kept.text(1), kept.text(2)};
                exec("COMMIT");
                return reply;
            }
        }
        KeptReply reply = apply();
        // A status of 500 or above discards whatever apply wrote and keeps no key, so a repeat of
        // the post runs again. A 503 is rolled back, while a 404 is kept like any other reply.
        if (reply.status >= 500) {
            exec("ROLLBACK");
            return reply;
        }
        Statement keep(
            db,
            "INSERT INTO idempotency_keys (method, path, key, status, content_type, body, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)");
        keep.bind(method)
            .bind(path)
            .bind(key)
            .bind(std::int64_t{reply.status})
            .bind(reply.contentType)
            .bind(reply.body)
            .bind(nowSeconds())
            .step();
        exec("COMMIT");
        return reply;
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
}

nlohmann::json Store::keys() {
    std::lock_guard lock(mutex);
    // rowid follows insertion order here, which puts the oldest keys first.
    Statement query(db, "SELECT key FROM idempotency_keys ORDER BY rowid");
    nlohmann::json list = nlohmann::json::array();
    while (query.step()) list.push_back(query.text(0));
    return list;
}

std::int64_t Store::keptKeys() {
    std::lock_guard lock(mutex);
    Statement count(db, "SELECT count(*) FROM idempotency_keys");
    count.step();
    return count.number(0);
}

// This runs inside migration step 1's transaction, so the demo rows appear only together with the
// schema. The past promotion covers [now − 14 days, now − 7 days) and has one winner. The two
// offers take positions 0 and 1.
void Store::seed() {
    const std::int64_t now = nowSeconds();
    const std::int64_t week = 7 * 86400;
    Statement promo(db, "INSERT INTO promotions (id, title, start_ts, end_ts) VALUES (?, ?, ?, ?)");
    promo.bind(std::string("demo-past"))
        .bind(std::string("2500"))
        .bind(now - 2 * week)
        .bind(now - week)
        .step();
    Statement winner(db, "INSERT INTO winners (promotion_id, user_id, prize) VALUES (?, ?, ?)");
    winner.bind(std::string("demo-past"))
        .bind(std::string("demo_partner@example.org"))
        .bind(std::int64_t{2500})
        .step();
    nlohmann::json offers = nlohmann::json::array();
    offers.push_back(demoOffer("demo-offer-1", "DemoVpn", "Demo VPN", 500));
    offers.push_back(demoOffer("demo-offer-2", "DemoPhotos", "Demo Photos", 250));
    // A fresh Statement is made for each row because bind never resets its parameter index.
    for (std::size_t i = 0; i < offers.size(); ++i) {
        Statement row(db, "INSERT INTO offers (position, offer_id, json) VALUES (?, ?, ?)");
        row.bind(static_cast<std::int64_t>(i))
            .bind(offers[i]["offer_id"].get<std::string>())
            .bind(offers[i].dump());
        row.step();
    }
}

void Store::ensureCurrentPromotion(std::int64_t now) {
    // "Current" means start_ts ≤ now < end_ts, so the end itself is excluded. now is bound twice,
    // once for each placeholder.
    Statement current(db, "SELECT COUNT(*) FROM promotions WHERE start_ts <= ? AND ? < end_ts");
    current.bind(now).bind(now);
    current.step();
    if (current.number(0) > 0) return;
    // A week-long promotion that began at the start of this UTC day.
    const std::int64_t start = now - now % 86400;
    Statement insert(db,
                     "INSERT OR REPLACE INTO promotions (id, title, start_ts, end_ts) VALUES (?, ?, ?, ?)");
    insert.bind("demo-" + std::to_string(start))
        .bind(std::string("5000"))
        .bind(start)
        .bind(start + 7 * 86400);
    insert.step();
}

nlohmann::json Store::promotions(std::int64_t now) {
    std::lock_guard lock(mutex);
    ensureCurrentPromotion(now);
    Statement query(db,
                    "SELECT id, title, start_ts, end_ts FROM promotions "
                    "ORDER BY (start_ts <= ? AND ? < end_ts) DESC, start_ts DESC, id");
    query.bind(now).bind(now);
    nlohmann::json list = nlohmann::json::array();
    while (query.step())
        list.push_back({{"id", query.text(0)},
                        {"title", query.text(1)},
                        {"start_ts", query.number(2)},
                        {"end_ts", query.number(3)}});
    return list;
}

bool Store::promotionExists(const std::string& id) {
    std::lock_guard lock(mutex);
    Statement query(db, "SELECT 1 FROM promotions WHERE id = ?");
    query.bind(id);
    // A returned row means the id exists. No row means it does not.
    return query.step();
}

void Store::putPromotion(const std::string& id, const std::string& title, std::int64_t start,
                         std::int64_t end) {
    std::lock_guard lock(mutex);
    Statement insert(db,
                     "INSERT OR REPLACE INTO promotions (id, title, start_ts, end_ts) VALUES (?, ?, ?, ?)");
    // An existing id has its title and times overwritten.
    insert.bind(id).bind(title).bind(start).bind(end).step();
}

nlohmann::json Store::winners(const std::string& promotionId, const std::string& userId) {
    std::lock_guard lock(mutex);
    // The UNIQUE pair means this list holds at most one row.
    Statement query(
        db, "SELECT promotion_id, user_id, prize FROM winners WHERE promotion_id = ? AND user_id = ?");
    query.bind(promotionId).bind(userId);
    nlohmann::json list = nlohmann::json::array();
    while (query.step())
        list.push_back(
            {{"promotion_id", query.text(0)}, {"user_id", query.text(1)}, {"prize", query.number(2)}});
    return list;
}

void Store::addWinner(const std::string& promotionId, const std::string& userId, std::int64_t prize) {
    std::lock_guard lock(mutex);
    // Adding the same pair again replaces the prize.
    Statement insert(db, "INSERT OR REPLACE INTO winners (promotion_id, user_id, prize) VALUES (?, ?, ?)");
    insert.bind(promotionId).bind(userId).bind(prize).step();
}

void Store::join(const std::string& promotionId, const std::string& email) {
    std::lock_guard lock(mutex);
    Statement insert(db,
                     "INSERT OR IGNORE INTO participants (promotion_id, email, joined_at) VALUES (?, ?, ?)");
    insert.bind(promotionId).bind(email).bind(nowSeconds()).step();
}

void Store::addEntries(const std::string& promotionId, const std::string& email,
                       const std::string& description, std::int64_t points) {
    std::lock_guard lock(mutex);
    // No uniqueness applies here: each call adds a row, and the promotion id is not checked.
    Statement insert(db,
                     "INSERT INTO entries (promotion_id, email, description, points, created_at) "
                     "VALUES (?, ?, ?, ?, ?)");
    insert.bind(promotionId).bind(email).bind(description).bind(points).bind(nowSeconds()).step();
}

nlohmann::json Store::offers(const std::string& base) {
    std::lock_guard lock(mutex);
    Statement query(db, "SELECT json FROM offers ORDER BY position");
    nlohmann::json list = nlohmann::json::array();
    while (query.step()) {
        std::string text = query.text(0);
        // The placeholder is replaced in the raw JSON text before parsing, so every field that
        // holds "{base}" gets the address.
        replaceAll(text, "{base}", base);
        list.push_back(nlohmann::json::parse(text));
    }
    return list;
}

void Store::putOffers(const nlohmann::json& offers) {
    std::lock_guard lock(mutex);
    // The delete and the inserts share one transaction, so readers see either the old list or the
    // new one. Positions follow the array order, starting at 0.
    exec("BEGIN");
    try {
        exec("DELETE FROM offers");
        std::int64_t position = 0;
        for (const auto& offer : offers) {
            Statement insert(db, "INSERT INTO offers (position, offer_id, json) VALUES (?, ?, ?)");
            // A missing "offer_id" is stored as an empty string. Because offer_id is UNIQUE, two
            // offers with the same id, including two that lack one, fail the insert, and the
            // rollback below keeps the previous list.
            insert.bind(position++).bind(offer.value("offer_id", std::string())).bind(offer.dump()).step();
        }
        exec("COMMIT");
    } catch (...) {
        exec("ROLLBACK");
        throw;
    }
}

void Store::recordPing(const std::string& source, const std::string& productId, const std::string& distId,
                       const std::string& env, const std::string& body) {
    std::lock_guard lock(mutex);
    Statement insert(db,
                     "INSERT INTO pings (received_at, source, product_id, dist_id, env, body) "
                     "VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(nowSeconds()).bind(source).bind(productId).bind(distId).bind(env).bind(body).step();
}

void Store::recordTelemetry(const std::string& name, const std::string& body) {
    std::lock_guard lock(mutex);
    Statement insert(db, "INSERT INTO telemetry (received_at, name, body) VALUES (?, ?, ?)");
    insert.bind(nowSeconds()).bind(name).bind(body).step();
}

void Store::recordHit(const std::string& body) {
    std::lock_guard lock(mutex);
    Statement insert(db, "INSERT INTO hits (received_at, body) VALUES (?, ?)");
    insert.bind(nowSeconds()).bind(body).step();
}

void Store::recordCrashReport(const std::string& project, const std::string& body) {
    std::lock_guard lock(mutex);
    Statement insert(db, "INSERT INTO crash_reports (received_at, project, body) VALUES (?, ?, ?)");
    // The body is bound as text, so it is stored with text type in the BLOB-declared column.
    insert.bind(nowSeconds()).bind(project).bind(body).step();
}

nlohmann::json Store::snapshot() {
    std::lock_guard lock(mutex);
    nlohmann::json state;
    state["participants"] = nlohmann::json::array();
    // Participants come in join order and entries in id order.
    Statement participants(db, "SELECT promotion_id, email FROM participants ORDER BY rowid");
    while (participants.step())
        state["participants"].push_back(
            {{"promotion_id", participants.text(0)}, {"email", participants.text(1)}});
    state["entries"] = nlohmann::json::array();
    Statement entries(db, "SELECT promotion_id, email, description, points FROM entries ORDER BY id");
    while (entries.step())
        state["entries"].push_back({{"promotion_id", entries.text(0)},
                                    {"email", entries.text(1)},
                                    {"description", entries.text(2)},
                                    {"points", entries.number(3)}});
    for (const char* table : {"pings", "telemetry", "hits", "crash_reports", "idempotency_keys"}) {
        // The table names come only from the fixed list above, so the concatenated SQL takes no
        // outside input.
        Statement count(db, (std::string("SELECT COUNT(*) FROM ") + table).c_str());
        count.step();
        state[table] = count.number(0);
    }
    // keys() locks the mutex again while this call holds it, which the recursive mutex allows.
    state["kept_keys"] = keys();
    return state;
}

}  // namespace backend
