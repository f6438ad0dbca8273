/*
 * Teaches POCO Data to bind, prepare and extract whole Partner, Session and PowerUpRecord values
 * as runs of consecutive columns, so a statement can read a row straight into one of these
 * structs. Each handler's size() is the number of columns it uses. Its bind, prepare and extract
 * must walk the fields in the same order, one position each, matching the column order of the
 * statement. Booleans go through the detail helpers as integers, and Session's integer columns are
 * read at 64 bits and range-checked by storedInteger. The Session and PowerUpRecord handlers throw
 * on bind, so they serve reads only.
 */
#pragma once
// Whole-record column mappings for POCO Data statements. Include only where statements are built.

#include "app/core/data/Partner.h"
#include "app/core/data/PowerUpRecord.h"
#include "app/core/data/Session.h"
#include "app/core/data/StoredInteger.h"

#include <Poco/Data/TypeHandler.h>

#include <cstdint>
#include <string>

namespace Poco::Data {

namespace detail {

// Booleans travel as the integers 1 and 0; any non-zero integer reads as true.
inline void bindFlag(std::size_t pos, bool flag, AbstractBinder::Ptr binder, AbstractBinder::Direction dir) {
    // The flag is written as an Int32, so the column holds 1 or 0.
    const Poco::Int32 value = flag ? 1 : 0;
    TypeHandler<Poco::Int32>::bind(pos, value, binder, dir);
}

inline bool extractFlag(std::size_t pos, bool defVal, AbstractExtractor::Ptr extractor) {
    Poco::Int32 value = 0;
    // The default goes through the same conversion (true becomes 1), so a null column reads as
    // defVal. A stored 2 reads as true.
    TypeHandler<Poco::Int32>::extract(pos, value, defVal ? 1 : 0, extractor);
    return value != 0;
}

// A 32-bit field stored as an integer of any width: refused beyond its range, never cut.
inline void extractInt32(std::size_t pos, Poco::Int32& field, Poco::Int32 defVal, const char* column,
                         AbstractExtractor::Ptr extractor) {
    Poco::Int64 value = 0;
    // Read at 64 bits, so a value beyond Int32 reaches storedInteger whole, with the column name
    // passed along, instead of being cut on the way.
    TypeHandler<Poco::Int64>::extract(pos, value, defVal, extractor);
    field = app::data::storedInteger<Poco::Int32>(value, column);
}

}  // namespace detail

// Columns in the order of the Partners table, which is not the field order.
template <>
class TypeHandler<app::data::Partner> {
public:
    // Must equal the positions that bind, prepare and extract each advance (11); POCO uses it to
    // find where the next value's columns begin.
    static std::size_t size() { return 11; }

    static void bind(std::size_t pos, const app::data::Partner& obj, AbstractBinder::Ptr binder,
                     AbstractBinder::Direction dir) {
        TypeHandler<std::string>::bind(pos++, obj.Id, binder, dir);
        TypeHandler<std::string>::bind(pos++, obj.Title, binder, dir);
        TypeHandler<std::string>::bind(pos++, obj.LogoPath, binder, dir);
        TypeHandler<std::string>::bind(pos++, obj.LoginRegexPattern, binder, dir);
        TypeHandler<std::string>::bind(pos++, obj.LoginErrorMsg, binder, dir);
        TypeHandler<std::string>::bind(pos++, obj.HtmlForm, binder, dir);
        TypeHandler<std::string>::bind(pos++, obj.SignupUrl, binder, dir);
        // IsActive and IsDefault come before PointRate and PostbackId here, unlike the struct's
        // field order. Reordering one of the three methods without the others shifts every later
        // column.
        detail::bindFlag(pos++, obj.IsActive, binder, dir);
        detail::bindFlag(pos++, obj.IsDefault, binder, dir);
        TypeHandler<double>::bind(pos++, obj.PointRate, binder, dir);
        TypeHandler<std::string>::bind(pos++, obj.PostbackId, binder, dir);
    }

    static void prepare(std::size_t pos, const app::data::Partner& obj, AbstractPreparator::Ptr preparator) {
        TypeHandler<std::string>::prepare(pos++, obj.Id, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.Title, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.LogoPath, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.LoginRegexPattern, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.LoginErrorMsg, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.HtmlForm, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.SignupUrl, preparator);
        // The temporary Int32 only tells the preparator the column's type, matching the integer
        // that the flag helpers bind and extract.
        TypeHandler<Poco::Int32>::prepare(pos++, obj.IsActive ? 1 : 0, preparator);
        TypeHandler<Poco::Int32>::prepare(pos++, obj.IsDefault ? 1 : 0, preparator);
        TypeHandler<double>::prepare(pos++, obj.PointRate, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.PostbackId, preparator);
    }

    static void extract(std::size_t pos, app::data::Partner& obj, const app::data::Partner& defVal,
                        AbstractExtractor::Ptr extractor) {
        TypeHandler<std::string>::extract(pos++, obj.Id, defVal.Id, extractor);
        TypeHandler<std::string>::extract(pos++, obj.Title, defVal.Title, extractor);
        TypeHandler<std::string>::extract(pos++, obj.LogoPath, defVal.LogoPath, extractor);
        TypeHandler<std::string>::extract(pos++, obj.LoginRegexPattern, defVal.LoginRegexPattern, extractor);
        TypeHandler<std::string>::extract(pos++, obj.LoginErrorMsg, defVal.LoginErrorMsg, extractor);
        TypeHandler<std::string>::extract(pos++, obj.HtmlForm, defVal.HtmlForm, extractor);
        TypeHandler<std::string>::extract(pos++, obj.SignupUrl, defVal.SignupUrl, extractor);
        // extractFlag turns any non-zero stored integer into true.
        obj.IsActive = detail::extractFlag(pos++, defVal.IsActive, extractor);
        obj.IsDefault = detail::extractFlag(pos++, defVal.IsDefault, extractor);
        TypeHandler<double>::extract(pos++, obj.PointRate, defVal.PointRate, extractor);
        TypeHandler<std::string>::extract(pos++, obj.PostbackId, defVal.PostbackId, extractor);
    }

private:
    // Declared but never defined, so a handler cannot be copied; it is only used through its
    // static members.
    TypeHandler(const TypeHandler&);
    TypeHandler& operator=(const TypeHandler&);
};

// Read only: ID, StartedAt, ActiveTime, UserName, Archived, Points, PartnerId, TotalEntries.
template <>
class TypeHandler<app::data::Session> {
public:
    // Eight columns, in the order named above the class.
    static std::size_t size() { return 8; }

    static void bind(std::size_t, const app::data::Session&, AbstractBinder::Ptr, AbstractBinder::Direction) {
        // Binding a whole Session fails when the statement runs, not when it compiles.
        throw Poco::NotImplementedException("a session is never written as a whole");
    }

    // Preparing still covers all eight columns, because reading a row into a Session needs it.
    static void prepare(std::size_t pos, const app::data::Session& obj, AbstractPreparator::Ptr preparator) {
        TypeHandler<Poco::Int32>::prepare(pos++, obj.ID, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.StartedAt, preparator);
        TypeHandler<Poco::Int32>::prepare(pos++, obj.ActiveTime, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.UserName, preparator);
        TypeHandler<Poco::Int32>::prepare(pos++, obj.Archived ? 1 : 0, preparator);
        TypeHandler<double>::prepare(pos++, obj.Points, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.PartnerId, preparator);
        TypeHandler<Poco::Int32>::prepare(pos++, obj.TotalEntries, preparator);
    }

    static void extract(std::size_t pos, app::data::Session& obj, const app::data::Session& defVal,
                        AbstractExtractor::Ptr extractor) {
        // ID, ActiveTime and TotalEntries go through extractInt32: a stored 3000000000 is refused
        // by storedInteger instead of being read as a negative number.
        detail::extractInt32(pos++, obj.ID, defVal.ID, "ID", extractor);
        TypeHandler<std::string>::extract(pos++, obj.StartedAt, defVal.StartedAt, extractor);
        detail::extractInt32(pos++, obj.ActiveTime, defVal.ActiveTime, "ActiveTime", extractor);
        TypeHandler<std::string>::extract(pos++, obj.UserName, defVal.UserName, extractor);
        obj.Archived = detail::extractFlag(pos++, defVal.Archived, extractor);
        TypeHandler<double>::extract(pos++, obj.Points, defVal.Points, extractor);
        TypeHandler<std::string>::extract(pos++, obj.PartnerId, defVal.PartnerId, extractor);
        detail::extractInt32(pos++, obj.TotalEntries, defVal.TotalEntries, "TotalEntries", extractor);
    }

private:
    TypeHandler(const TypeHandler&);
    TypeHandler& operator=(const TypeHandler&);
};

// Read only, in the order of the PowerUpsProgress table; Reward stays 0.
template <>
class TypeHandler<app::data::PowerUpRecord> {
public:
    // Five columns, in table order: RowId, UserId, PowerUpId, Progress, AccomplishedAt. PowerUpId
    // comes third here but last in the struct.
    static std::size_t size() { return 5; }

    static void bind(std::size_t, const app::data::PowerUpRecord&, AbstractBinder::Ptr, AbstractBinder::Direction) {
        // Writes of a power-up record go through separate field statements; binding the whole
        // record fails when the statement runs.
        throw Poco::NotImplementedException("a power-up record is written field by field");
    }

    static void prepare(std::size_t pos, const app::data::PowerUpRecord& obj, AbstractPreparator::Ptr preparator) {
        TypeHandler<Poco::Int32>::prepare(pos++, obj.RowId, preparator);
        TypeHandler<Poco::Int32>::prepare(pos++, obj.UserId, preparator);
        // The enum travels as its underlying Int32 (OneDay is 1).
        TypeHandler<Poco::Int32>::prepare(pos++, static_cast<Poco::Int32>(obj.PowerUpId), preparator);
        TypeHandler<double>::prepare(pos++, obj.Progress, preparator);
        TypeHandler<std::string>::prepare(pos++, obj.AccomplishedAt, preparator);
    }

    static void extract(std::size_t pos, app::data::PowerUpRecord& obj, const app::data::PowerUpRecord& defVal,
                        AbstractExtractor::Ptr extractor) {
        // RowId and UserId are read directly as Int32, without the 64-bit range check used for
        // Session.
        TypeHandler<Poco::Int32>::extract(pos++, obj.RowId, defVal.RowId, extractor);
        TypeHandler<Poco::Int32>::extract(pos++, obj.UserId, defVal.UserId, extractor);
        Poco::Int32 powerUpId = 0;
        // The id is read as an integer and then cast to the enum as it stands.
        TypeHandler<Poco::Int32>::extract(pos++, powerUpId, static_cast<Poco::Int32>(defVal.PowerUpId), extractor);
        obj.PowerUpId = static_cast<app::data::PowerUpRecord::Id>(powerUpId);
        TypeHandler<double>::extract(pos++, obj.Progress, defVal.Progress, extractor);
        TypeHandler<std::string>::extract(pos++, obj.AccomplishedAt, defVal.AccomplishedAt, extractor);
        // Reward is not a column; setting it to 0 keeps a reused record from carrying over an
        // earlier value.
        obj.Reward = 0.0;
    }

private:
    TypeHandler(const TypeHandler&);
    TypeHandler& operator=(const TypeHandler&);
};

}  // namespace Poco::Data
