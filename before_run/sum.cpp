// The sum of a wanted merge: the records that would meet on a new key give way to the first of
// them, which carries their sums. One write transaction of the file holds all of it, under the
// lock for all writing: the check that no conversion has run, the read, the deletes and the
// rewrite. So the file is as it was or summed, whatever stops the process, and no other writer
// commits between the read and the commit.
#include <algorithm>
#include <iostream>
#include <limits>
#include <map>

#include "before_run/amount.hpp"
#include "before_run/before_run.hpp"
#include "before_run/module_files.hpp"
#include "host/installation.hpp"

namespace kuva::before_run {
namespace {

using convert::Section;
using host::BadInput;
using host::KeyedFile;
using host::Row;

std::vector<AmountField> amount_fields(const std::vector<std::string>& amounts,
                                       const Section& section) {
  if (amounts.size() == 1 && amounts.front() == "none") return {};
  if (amounts.empty() || std::ranges::any_of(amounts, &std::string::empty)) {
    throw BadInput("--amounts is empty: for a file with nothing to sum, say --amounts none");
  }
  constexpr std::string_view kSigned = ":signed";
  const auto is_number = [](std::string_view text) {
    return !text.empty() && text.size() < 10 &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
  };
  std::vector<AmountField> fields;
  for (const std::string& amount : amounts) {
    const auto refuse = [&](std::string why) { return BadInput(why.append(": ").append(amount)); };
    const bool is_signed = amount.ends_with(kSigned);
    const std::string numbers = amount.substr(0, amount.size() - (is_signed ? kSigned.size() : 0));
    const std::size_t colon = numbers.find(':');
    if (colon == std::string::npos || !is_number(numbers.substr(0, colon)) ||
        !is_number(numbers.substr(colon + 1))) {
      throw refuse("an amount is not start:length or start:length:signed");
    }
    const std::size_t start = std::stoul(numbers.substr(0, colon));
    const std::size_t width = std::stoul(numbers.substr(colon + 1));
    const std::size_t key_end = section.entity_position + section.key_length();
    if (start <= key_end || width == 0 || start - 1 + width > section.record_length) {
      throw refuse("an amount is not after the key and within the record of " +
                   std::to_string(section.record_length) + " bytes");
    }
    // One sum written over another would corrupt both.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const AmountField& other = fields[i];
      if (start - 1 < other.offset + other.width && other.offset < start - 1 + width) {
        throw BadInput("two amounts overlap: " + amounts[i] + " and " + amount);
      }
    }
    fields.push_back({start - 1, width, is_signed});
  }
  return fields;
}

std::set<std::string> named_entities(const std::vector<std::string>& entities) {
  if (entities.empty()) throw BadInput("no entity is named");
  std::set<std::string> named;
  for (const std::string& entity : entities) {
    if (entity.size() != EntityCode::size())
      throw BadInput("an entity has 4 characters: " + entity);
    named.insert(entity);
  }
  return named;
}

class Summing {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  Summing(const ConvertedFile& file, std::vector<AmountField> fields, std::set<std::string> named,
          const Equivalences& equivalences)
      : file_(file),
        section_(*file.section),
        fields_(std::move(fields)),
        named_(std::move(named)),
        equivalences_(equivalences),
        key_length_(section_.key_length()) {}

  // Both passes read the file inside its write transaction.
  void read(KeyedFile& file) {
    for_each_row(file, [&](const Row& row) { hashes_.push_back(hash_of_key(key_of(row.record))); });
    twice_ = hashes_met_twice(hashes_);
    keys_.assign(twice_.size() * key_length_, '\0');
    records_.assign(twice_.size(), 0);
    sums_.assign(twice_.size() * fields_.size(), Amount{});
    not_reached_.assign(twice_.size(), false);
    for_each_row(file, [&](const Row& row) {
      if (const std::size_t slot = slot_of(row, true); slot != kNone) meet(slot, row);
    });
    for (std::size_t slot = 0; slot < records_.size(); ++slot) {
      if (records_[slot] > 1 && not_reached_[slot]) {
        throw BadInput(file_.name + ": a record that the run does not reach holds a key that " +
                       "another takes; mend it by hand");
      }
    }
  }

  // The number of records that gave way. A third pass, in the order of the second, meets each
  // first record before those that give way to it.
  std::size_t write(KeyedFile& file) {
    bool meets = false;
    for (std::size_t slot = 0; slot < records_.size(); ++slot) {
      if (records_[slot] < 2) continue;
      meets = true;
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        const AmountField& field = fields_[i];
        const Amount& sum = sums_[slot * fields_.size() + i];
        if (!sum.written(field)) {
          throw BadInput(file_.name + ": a sum does not fit its field of " +
                         std::to_string(field.width) +
                         (field.width == 1 ? " character: " : " characters: ") + sum.shown());
        }
      }
    }
    if (!meets) return 0;
    std::size_t gave_way = 0;
    std::vector<bool> written(records_.size(), false);
    for_each_row(file, [&](const Row& was) {
      const std::size_t slot = slot_of(was, false);
      if (slot == kNone || records_[slot] < 2) return;
      if (written[slot]) {
        require(file.erase(was));
        ++gave_way;
        return;
      }
      written[slot] = true;
      Row summed = was;
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        const AmountField& field = fields_[i];
        summed.record.replace(field.offset, field.width,
                              *sums_[slot * fields_.size() + i].written(field));
      }
      if (summed.record != was.record) require(file.update(was, summed));
    });
    return gave_way;
  }

 private:
  template <class Visit>
  static void for_each_row(KeyedFile& file, Visit visit) {
    Row row;
    std::string bound;
    while (file.find(0, KeyedFile::Side::from, bound, row)) {
      visit(row);
      file.index_entry(0, row, bound);
      bound += '\0';
    }
  }

  void require(Status status) const {
    if (status != Status::ok) {
      throw std::runtime_error(file_.name +
                               ": the sum could not be written: " + status_text(status));
    }
  }

  bool is_named(std::string_view record) const {
    return named_.contains(std::string{record.substr(section_.entity_position, 4)});
  }

  // A record of an entity that is not named keeps its key, as does one that the run does not
  // reach. Each amount of a record that moves must be one, whether it meets another or not.
  std::string key_of(std::string_view record) {
    if (!is_named(record) || !convert::is_reached(section_, record)) {
      return std::string{record.substr(section_.entity_position, section_.key_length())};
    }
    for (const AmountField& field : fields_) amount_of(field, record);
    return new_key(section_, record, equivalences_);
  }

  Amount amount_of(const AmountField& field, std::string_view record) const {
    const std::string_view text = record.substr(field.offset, field.width);
    const std::optional<Amount> amount = Amount::read(field, text);
    if (!amount) throw BadInput(file_.name + ": an amount is not digits: " + std::string{text});
    return *amount;
  }

  // The slot of the row's new key, if its hash is there twice: each such hash has one, for the
  // first key that takes it, and any other key of that hash one of its own after them. Made on
  // the second pass, only found on the third.
  std::size_t slot_of(const Row& row, bool makes) {
    const std::string key = key_of(row.record);
    const auto hash = std::ranges::lower_bound(twice_, hash_of_key(key));
    if (hash == twice_.end() || *hash != hash_of_key(key)) return kNone;
    const auto slot = static_cast<std::size_t>(hash - twice_.begin());
    if (records_[slot] == 0 && makes) keys_.replace(slot * key_length_, key_length_, key);
    if (keys_.compare(slot * key_length_, key_length_, key) == 0) return slot;
    if (const auto found = collided_.find(key); found != collided_.end()) return found->second;
    if (!makes) return kNone;
    const std::size_t added = records_.size();
    collided_.emplace(key, added);
    keys_ += key;
    records_.push_back(0);
    sums_.resize(sums_.size() + fields_.size());
    not_reached_.push_back(false);
    return added;
  }

  void meet(std::size_t slot, const Row& row) {
    ++records_[slot];
    if (!is_named(row.record) || !convert::is_reached(section_, row.record)) {
      not_reached_[slot] = true;
      return;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      sums_[slot * fields_.size() + i].add(amount_of(fields_[i], row.record));
    }
  }

  const ConvertedFile& file_;
  const Section& section_;
  std::vector<AmountField> fields_;
  std::set<std::string> named_;
  const Equivalences& equivalences_;
  const std::size_t key_length_;
  std::vector<std::uint64_t> hashes_;
  // A file where half the records meet is not held in memory: for each new key that meets, only
  // its records' count and sums. The write finds them again in the same transaction.
  std::vector<std::uint64_t> twice_;
  std::string keys_;  // key_length_ bytes a slot
  std::vector<std::uint32_t> records_;
  std::vector<Amount> sums_;  // fields_.size() a slot
  std::vector<bool> not_reached_;
  std::map<std::string, std::size_t> collided_;
};

}  // namespace

void sum(host::Host& host, const std::string& root, const SumRequest& request) {
  const ConvertedFile* file = find_converted_file(host::folded(request.file));  // as dump takes it
  if (file == nullptr) {
    throw BadInput(request.file + " is none of the module files that docs/files.md lists");
  }
  if (!file->section->is_rekeyed()) {
    throw BadInput(file->name + " is not re-keyed, so its records never meet");
  }
  std::vector<AmountField> fields = amount_fields(request.amounts, *file->section);
  std::set<std::string> named = named_entities(request.entities);

  host::SharedFile opened;
  const Status status = host.store.open(host::dump_path(host, file->name), opened);
  if (status == Status::file_not_found) {
    throw BadInput(file->name + " is not there: " + shown_path(host, root, file->name));
  }
  if (status != Status::ok) throw std::runtime_error("cannot read " + file->name);

  // What the transaction stopped at, carried out of it once it is rolled back.
  std::exception_ptr stopped;
  std::size_t gave_way = 0;
  const Status written = host.store.write(opened, [&] {
    try {
      const Equivalences equivalences{host, root};
      equivalences.require_listed();
      for (const std::string& entity : named) {
        if (!equivalences.has_entity(entity)) {
          throw BadInput("FMVTA130 holds no equivalence of " + entity);
        }
      }
      std::vector<std::string> runs;
      try {
        runs = runs_shown(host, {file->programs.begin(), file->programs.end()}, named);
      } catch (const std::exception& error) {
        throw BadInput(std::string{error.what()} +
                       ": without the run log and the audit trail, nothing tells whether a "
                       "conversion has run");
      }
      if (!runs.empty()) {
        throw BadInput(runs.front() +
                       ": the listings and the sum only mean something before the run");
      }
      Summing summing{*file, std::move(fields), std::move(named), equivalences};
      summing.read(*opened);
      gave_way = summing.write(*opened);
      return Status::ok;
    } catch (...) {
      stopped = std::current_exception();
      return Status::conflict;
    }
  });
  if (stopped) std::rethrow_exception(stopped);
  if (written != Status::ok) {
    throw std::runtime_error(file->name + ": the sum was not stored: " + status_text(written) +
                             "; the file is as it was");
  }
  if (gave_way == 0) {
    std::cout << file->name << ": no records meet, so the file is left as it is\n";
  } else {
    std::cout << file->name << ": " << gave_way << (gave_way == 1 ? " record" : " records")
              << " gave way to those that carry their sums\n";
  }
}

}  // namespace kuva::before_run
