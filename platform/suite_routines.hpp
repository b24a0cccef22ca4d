// The sibling modules' routines, which the library calls by name. All take the common area first,
// except the file test and the file delete. "Access" stands for the argument list that
// copys/access_protocol.hpp describes; so do the module file routines that the conversions name.
#pragma once

namespace kuva::routine_name {

// Access; the record is a CatalogueEntry. Status 4: not catalogued. Status 84: ask again.
inline constexpr const char* kCatalogue = "SLDGA02";
// Access; 158 characters, keyed by entity.
inline constexpr const char* kReportParameters = "SLDGA03";
// Access; 56 characters, keyed by entity and currency, and one area of 24.
inline constexpr const char* kCurrencies = "FLDGA15";
// Label 8 in; file name 44, record length and page size out; result 2. Unknown: a blank name.
inline constexpr const char* kDictionary = "SLDGR01";
// Label 8, file path 44, second path 44. May rewrite both paths.
inline constexpr const char* kPathHook = "Sldgr995";
// Label 8, operation and status as 2-byte integers. Gives nothing back.
inline constexpr const char* kErrorReport = "SLDGR31";
// The arguments of FMVTR05. Result "00": the file needs nothing more.
inline constexpr const char* kAlternativeCreator = "Sldgr776";
// A RunLogRecord, shown to the suite just before it is stored.
inline constexpr const char* kRunLogHook = "Sldgr974";
// Access; a RunLogRecord and one area of 60.
inline constexpr const char* kRunLogFile = "Snava04";
// The arguments of copys/account_display.hpp.
inline constexpr const char* kAccountDisplay = "FLDGR120";
// A buffer of 4,096, cleaned in place, and the text's length as a 4-byte integer.
inline constexpr const char* kTextCleaner = "QUITA";
// A file name, space padded and followed by a zero byte, and a result of 2: "00" on success.
inline constexpr const char* kFileTest = "EXIST";
inline constexpr const char* kFileDelete = "REMOVE";

}  // namespace kuva::routine_name

// Libraries that programs have the host locate. Nothing depends on the outcome.
namespace kuva::library_name {

inline constexpr const char* kOdbc = "odbcrw32";
inline constexpr const char* kSystem = "kuva-system.dll";
inline constexpr const char* kForeignExchange = "kuva-foreign-exchange.dll";
inline constexpr const char* kCredits = "kuva-credits.dll";
inline constexpr const char* kThisLibrary = "mirovant-00.dll";

}  // namespace kuva::library_name
