/*
 * Fills the host's files with a small set of demonstration books. Each of the two entities gets
 * group and subgroup headings, a currency, a chart of new accounts and the equivalences from old
 * to new, all drawn from one account table. Module records that still carry old accounts are then
 * built from compact rows, with the host's own description of each file giving the record length
 * and the place of the key. A few of those accounts have no equivalence, so both outcomes of a
 * look-up can occur.
 */
#include "examples/credit_union.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>

#include "host/installation.hpp"

namespace kuva::demo {
namespace {

// The old accounts.
constexpr std::string_view kCash = "110101";
// The one account in kAccounts that overrides the default currency.
constexpr std::string_view kDollarCash = "110102";
constexpr std::string_view kBank = "110301";
constexpr std::string_view kLoans = "140103";
constexpr std::string_view kMicroLoans = "140102";
constexpr std::string_view kSupplies = "190401";
constexpr std::string_view kFurniture = "180301";
constexpr std::string_view kDepreciation = "180903";
constexpr std::string_view kAgencies = "190901";
constexpr std::string_view kSavings = "210201";
constexpr std::string_view kRemittances = "210801";
constexpr std::string_view kSuppliers = "250601";
constexpr std::string_view kWelfareFund = "270401";
constexpr std::string_view kShares = "310101";
constexpr std::string_view kSalaries = "450101";
constexpr std::string_view kInterest = "510401";
constexpr std::string_view kFees = "520201";
// Nobody has given these an equivalent.
constexpr std::string_view kClosedBank = "110309";
// Used by rows of OWKRA47, FLDGA02 and OLNSA236, so the missing equivalent turns up in several
// modules.
constexpr std::string_view kSuspense = "199999";
constexpr std::string_view kOldBonus = "450190";

// A row for either code table. The code must have the full width of its field, three characters
// for a group and four for a subgroup, because the description is appended straight after it.
struct Heading {
  std::string_view code;
  std::string_view description;
};

constexpr Heading kGroups[] = {
    {"001", "ACTIVO"}, {"002", "PASIVO"},   {"003", "PATRIMONIO"},
    {"004", "GASTOS"}, {"005", "INGRESOS"},
};

// These codes are one character longer than those in the chart: subgroup 011 of a chart record is
// listed here as 0011. Each pair of leading digits used in kAccounts needs a row here.
constexpr Heading kSubgroups[] = {
    {"0011", "DISPONIBLE"},           {"0014", "CARTERA DE CREDITOS"},
    {"0018", "ACTIVO FIJO"},          {"0019", "OTROS ACTIVOS"},
    {"0021", "DEPOSITOS DE SOCIOS"},  {"0025", "CUENTAS POR PAGAR"},
    {"0031", "CAPITAL SOCIAL"},       {"0045", "GASTOS DE ADMINISTRACION"},
    {"0051", "INGRESOS FINANCIEROS"},
};

constexpr std::string_view kDebit = "1";
constexpr std::string_view kCredit = "2";
constexpr std::string_view kDollars = "840";

// The first digit of a new account is its group, and the first two are its subgroup.
struct Account {
  // The key of the equivalence; new_account is both its result and the key of the chart record, so
  // neither may repeat within the table.
  std::string_view old_account;
  std::string_view new_account;
  std::string_view name;
  std::string_view nature;
  // Left empty for an account without an auxiliary, which also sets the record's flag to 0.
  std::string_view auxiliary_type{};
  std::string_view currency = "000";
};

// One row yields both a chart record and an equivalence, so an account that is to stay without an
// equivalent must not be added here.
constexpr Account kAccounts[] = {
    {kCash, "11110101", "CAJA OFICINA PRINCIPAL", kDebit},
    {kDollarCash, "11210101", "CAJA MONEDA EXTRANJERA", kDebit, "", kDollars},
    {kBank, "11130101", "BANCOS CUENTA CORRIENTE", kDebit, "01"},
    {kMicroLoans, "14110206", "CREDITOS A MICROEMPRESAS", kDebit},
    {kLoans, "14110306", "CREDITOS DE CONSUMO", kDebit},
    {kFurniture, "18130101", "MOBILIARIO Y EQUIPO", kDebit, "06"},
    {kDepreciation, "18190301", "DEPRECIACION ACUMULADA", kCredit, "06"},
    {kSupplies, "19160101", "UTILES DE OFICINA", kDebit, "05"},
    {kAgencies, "19190101", "OPERACIONES ENTRE AGENCIAS", kDebit},
    {kSavings, "21120101", "DEPOSITOS DE AHORRO", kCredit},
    {kRemittances, "21180101", "GIROS POR PAGAR", kCredit},
    {kSuppliers, "25160101", "PROVEEDORES", kCredit, "02"},
    {kWelfareFund, "25170401", "FONDO DE PREVISION SOCIAL", kCredit},
    {kShares, "31110101", "APORTACIONES DE LOS SOCIOS", kCredit},
    {kSalaries, "45110101", "REMUNERACIONES", kDebit, "03"},
    {kInterest, "51140101", "INTERESES POR CREDITOS", kCredit},
    {kFees, "51170101", "COMISIONES POR SERVICIOS", kCredit},
};

// A record of a module file, reduced to its key and one of its accounts.
struct ModuleRecord {
  std::string_view routine;
  // Counted from zero, unlike the key positions that the host gives. The whole account field, 30
  // bytes from here, must fit within the record.
  std::size_t account_offset;
  std::string_view account;
  // With the type left empty, the replacement at offset 0 covers no characters and changes
  // nothing.
  std::size_t type_offset = 0;
  std::string_view type{};
};

// Kept apart from the larger table because these rows are loaded for both entities.
constexpr ModuleRecord kAgencyRecords[] = {{"SLDGA05", 75, kCash}, {"SLDGA131", 33, kAgencies}};

// clang-format off
constexpr ModuleRecord kModuleRecords[] = {
    // Clients, operations, budget, contributions and social provision.
    {"OKSTA08", 40, kShares},        {"OKSTA63", 176, kSavings},       {"OKSTA138", 74, kFees},
    {"FLDGA13", 55, kCash},          {"OWKRA10", 33, kFees},           {"OWKRA20", 7, kBank},
    {"OWKRA47", 47, kSuspense},      {"FBGTA05", 34, kSalaries},       {"OCTBA01", 80, kShares},
    {"OSCWA01", 60, kWelfareFund},
    // Procurement, remittances and personnel.
    {"ASPLA01", 110, kSupplies},     {"ASPLA06", 164, kSupplies},      {"ASPLA32", 24, kSuppliers},
    {"ORMTA01", 10, kRemittances},   {"AWKRA20", 34, kSalaries},       {"AWKRA22", 306, kOldBonus},
    {"AWKRA41", 6, kSalaries},
    // Banks, deposits and fixed assets.
    {"FBKRA02", 70, kBank},          {"FBKRA03", 190, kBank},          {"FBKRA08", 190, kClosedBank},
    {"FBKRA13", 170, kBank},         {"FBKRA25", 7, kCash},            {"OSVGA01", 1823, kSavings},
    {"FKAPA01", 531, kFurniture},    {"FKAPA02", 99, kFurniture},      {"FKAPA04", 91, kDepreciation},
    {"FKAPA12", 552, kFurniture},
    // Foreign exchange.
    {"OFXCA04", 7, kDollarCash},     {"OFXCA07", 7, kCash},            {"OFXCA08", 7, kDollarCash},
    {"OFXCA09", 7, kBank},           {"OFXCA10", 7, kFees},            {"OFXCA11", 7, kDollarCash},
    {"OFXCA12", 7, kCash},           {"OFXCA13", 7, kAgencies},
    // Accounting: the journal, an entry that is still pending, and the rest.
    {"FLDGA02", 34, kCash},          {"FLDGA02", 34, kSavings},        {"FLDGA02", 34, kLoans},
    {"FLDGA02", 34, kSuspense},      {"FLDGA07", 10, kInterest},       {"FLDGA21", 4, kCash},
    {"FLDGA22", 21, kShares},        {"FLDGA27", 4, kInterest},        {"FLDGA28", 25, kSuppliers},
    {"FLDGA32", 4, kDollarCash},     {"FLDGA35", 4, kBank},            {"FLDGA53", 4, kDepreciation},
    {"FLDGA67", 4, kLoans},          {"FLDGA78", 4, kCash},            {"FLDGA104", 4, kLoans},
    {"FLDGA108", 4, kAgencies},      {"FLDGA113", 77, kFees},          {"FLDGA138", 7, kInterest},
    {"FLDGA146", 7, kAgencies},      {"FLDGA170", 4, kSavings},        {"FLDGA174", 4, kShares},
    {"FLDGA177", 4, kInterest},      {"FLDGA180", 4, kSalaries},       {"FLDGA183", 256, kSuppliers},
    {"FLDGA185", 4, kSuppliers},     {"FLDGA191", 17, kSupplies},
    // Credits. Of the disbursements, only those of type 002 hold an account.
    {"OLNSA01", 34, kLoans},         {"OLNSA03", 102, kLoans},         {"OLNSA05", 11, kLoans},
    {"OLNSA210", 11, kLoans},        {"OLNSA211", 11, kLoans},         {"OLNSA250", 192, kInterest},
    {"OLNSA267", 99, kCash, 57, "002"},                                {"OLNSA396", 168, kLoans},
    {"OLNSA500", 33, kFees},         {"OLNSA556", 192, kInterest},     {"OLNSA57", 23, kFees},
    {"OLNSA69", 33, kSuppliers},     {"OLNSA692", 168, kMicroLoans},   {"OLNSA549", 4, kLoans},
    {"OLNSA236", 29, kSuspense},     {"OLNSA245", 11, kLoans},         {"OLNSA270", 57, kLoans},
    {"OLNSA70", 28, kLoans},         {"OLNSA690", 423, kMicroLoans},
};
// clang-format on

void load_headings(host::Host& host, std::string_view routine, std::string_view entity,
                   std::span<const Heading> headings) {
  // The record is joined by position: the entity must fill its four bytes, which puts a group's
  // description at offset 7 and a subgroup's at offset 8, as in GroupRecord and SubgroupRecord.
  host::Loader loader{host, routine};
  for (const Heading& heading : headings) {
    loader.insert(std::string{entity}.append(heading.code).append(heading.description));
  }
}

// Derives the group and subgroup from the account number instead of storing them in the table, so
// that they cannot disagree with it.
ChartAccountRecord chart_record(std::string_view entity, const Account& account) {
  ChartAccountRecord record;
  record.entity_code = entity;
  record.chart_account = account.new_account;
  // The same value as the account, so key 3 sorts a subgroup's records in account order.
  record.ordering_account = account.new_account;
  record.account_name = account.name;
  // For 11210101 the group is 001 and the subgroup 011.
  record.group_code = std::string{"00"}.append(account.new_account.substr(0, 1));
  record.subgroup_code = std::string{"0"}.append(account.new_account.substr(0, 2));
  record.nature = account.nature;
  record.currency_code = account.currency;
  record.auxiliary_flag = account.auxiliary_type.empty() ? "0" : "1";
  record.auxiliary_type = account.auxiliary_type;
  return record;
}

void load_chart(host::Host& host, std::string_view entity) {
  load_headings(host, "FMVTA19", entity, kGroups);
  load_headings(host, "FMVTA24", entity, kSubgroups);
  // The currency that the dollar cash account refers to, laid out as entity, code and name.
  host::Loader{host, "FLDGA15"}.insert(std::string{entity}.append(kDollars).append("DOLARES"));

  host::Loader chart{host, "FMVTA01"};
  host::Loader equivalences{host, "FMVTA130"};
  for (const Account& account : kAccounts) {
    ChartAccountRecord record = chart_record(entity, account);
    chart.insert(view(bytes_of(record)));
    // Takes the entity and the new account from the chart record just inserted, so that the
    // equivalence leads to exactly that key.
    EquivalenceRecord equivalence{
        record.entity_code, AccountNumber{account.old_account}, record.chart_account, {}};
    equivalences.insert(view(bytes_of(equivalence)));
  }
}

// The key is the entity and zeros. Where the account is part of it, that tells records apart.
void load_module_records(host::Host& host, std::string_view entity,
                         std::span<const ModuleRecord> records) {
  // The steps in this loop depend on their order: blanks first, then zeros, then the entity, the
  // type and the account, each written over what came before.
  for (const ModuleRecord& row : records) {
    // The result is used at once, so every routine named in the tables must be one that the host
    // knows.
    const host::KnownFile& file = *host::find_known_file(row.routine);
    // Key positions count from 1, so a key at position 1 has offset 0.
    const std::size_t key_offset = file.key.position - 1;
    std::string record(file.record_length, ' ');
    // The zeros run from the start of the record to the end of the key, including any bytes ahead
    // of the key. With a key at offset 4 and 10 bytes long, bytes 0 to 13 are filled.
    std::fill_n(record.begin(), key_offset + file.key.length, '0');
    record.replace(key_offset, entity.size(), entity);
    // For OLNSA267 this writes 002 at bytes 57 to 59. It comes after the zeros, which would
    // otherwise wipe out a type lying within their range.
    record.replace(row.type_offset, row.type.size(), row.type);
    // Written last, so that an account inside the key replaces the zeros there. The four FLDGA02
    // rows, for example, differ in nothing but this field.
    put(Area{record}.subspan(row.account_offset, AccountNumber::size()), row.account);
    // A new loader for each row, since neighbouring rows mostly belong to different files.
    host::Loader{host, row.routine}.insert(record);
  }
}

}  // namespace

// Each pass of the loop writes an entity's chart and equivalences before the module records that
// refer to them.
void load_credit_union(host::Host& host) {
  for (const std::string_view entity : {kCreditUnion, kFoundation}) {
    load_chart(host, entity);
    load_module_records(host, entity, kAgencyRecords);
  }
  // The foundation gets no more than its chart and the two agency records; the full set of modules
  // belongs to the credit union alone.
  load_module_records(host, kCreditUnion, kModuleRecords);
}

}  // namespace kuva::demo
