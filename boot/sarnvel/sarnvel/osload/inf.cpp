// The INF reader: a two-pass parser. The first pass runs the state machine only to count
// sections, lines, fields and text bytes; the second runs it again and stores into tables
// allocated once for exactly that much. So a hostile file can make the reader allocate no more
// than a small multiple of its own size, and no buffer is ever written past its end.
#include "osload/inf.h"

#include "crt.h"
#include "lib/mm/mm.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr char kEndOfFile = 26;

struct InfSection {
  uint32_t Name;  // text offset
  uint32_t First, Last;
};

struct InfLine {
  uint32_t Section;
  uint32_t Number;
  uint32_t Next;        // next line of the same section, kNone at its end
  uint32_t FirstField;  // index of the key slot in the field table
  uint32_t ValueCount;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

uint32_t HashName(const char* name) {
  uint32_t hash = 2166136261u;
  for (; *name; ++name) hash = (hash ^ uint8_t(ToUpperAscii(*name))) * 16777619u;
  return hash;
}

}  // namespace

struct InfFile {
  InfSection* Sections;
  uint32_t SectionCount;
  InfLine* Lines;
  uint32_t LineCount;
  uint32_t* Fields;  // text offsets; kNone for a missing key
  uint32_t FieldCount;
  char* Text;
  uint64_t TextUsed;
  uint32_t* Hash;  // section indexes by name, open addressing
  uint32_t HashMask;
  bool OnHeap;  // allocated by TempAlloc (else pages, which are never freed)
};

namespace {

// One run of the state machine over the text. With `file` null it only counts.
class Parser {
 public:
  Parser(const char* text, size_t size, InfFile* file) : text_(text), size_(size), file_(file) {}

  // False on a syntax error (ErrorLine says where).
  bool Run() {
    while (pos_ < size_ && text_[pos_] != kEndOfFile) {
      char c = text_[pos_];
      if (c == '\n') {
        ++lineNumber_;
        ++pos_;
      } else if (IsBlank(c)) {
        ++pos_;
      } else if (c == ';') {
        SkipToLineEnd();
      } else if (c == '[') {
        if (!Header()) return false;
      } else {
        DataLine();
      }
    }
    return true;
  }

  uint32_t Sections() const { return sections_; }
  uint32_t Lines() const { return lines_; }
  // Field slots in use at the busiest moment (a dropped line uses slots for a while).
  uint32_t Fields() const { return peakFields_; }
  uint64_t TextBytes() const { return textBytes_; }
  int32_t ErrorLine() const { return errorLine_; }

 private:
  bool AtLineEnd() const {
    return pos_ >= size_ || text_[pos_] == '\n' || text_[pos_] == kEndOfFile;
  }

  void SkipToLineEnd() {
    while (!AtLineEnd()) ++pos_;
  }

  // Whether a "\" at pos_ ends its line (only blanks follow before the line feed); if so the
  // position moves past that line feed.
  bool Continuation() {
    size_t look = pos_ + 1;
    while (look < size_ && IsBlank(text_[look])) ++look;
    if (look >= size_ || text_[look] != '\n') return false;
    pos_ = look + 1;
    ++lineNumber_;
    return true;
  }

  // Puts a text into the pool; answers its offset (counting pass: 0).
  uint32_t BeginText() { return file_ ? uint32_t(file_->TextUsed) : 0; }
  void PutChar(uint32_t start, uint32_t length, char c) {
    if (file_) file_->Text[start + length] = c;
  }
  // `length` characters are kept of the `written` ones (trailing blanks are written before it
  // is known that they trail); the count reserves what was written, so no write passes the pool.
  void EndText(uint32_t start, uint32_t length, uint32_t written) {
    if (file_) {
      file_->Text[start + length] = '\0';
      file_->TextUsed += uint64_t(length) + 1;
    }
    textBytes_ += uint64_t(written) + 1;
  }

  bool Header() {
    uint32_t number = lineNumber_;
    ++pos_;  // '['
    size_t start = pos_;
    while (!AtLineEnd() && text_[pos_] != ']') ++pos_;
    if (AtLineEnd() || pos_ - start > kInfMaxSectionName) {
      errorLine_ = int32_t(number);
      return false;
    }
    uint32_t length = uint32_t(pos_ - start);
    uint32_t name = BeginText();
    for (uint32_t i = 0; i < length; ++i) PutChar(name, i, text_[start + i]);
    EndText(name, length, length);
    ++sections_;
    current_ = file_ ? FindOrAddSection(name) : 0;
    inSection_ = true;
    SkipToLineEnd();  // what follows "]" is ignored
    return true;
  }

  uint32_t FindOrAddSection(uint32_t name) {
    const char* text = file_->Text + name;
    uint32_t slot = HashName(text) & file_->HashMask;
    while (file_->Hash[slot] != kNone) {
      uint32_t index = file_->Hash[slot];
      if (StrCompareI(file_->Text + file_->Sections[index].Name, text) == 0) {
        // The name's copy stays unused in the pool; it was counted, so it fits.
        return index;
      }
      slot = (slot + 1) & file_->HashMask;
    }
    uint32_t index = file_->SectionCount++;
    file_->Sections[index] = {name, kNone, kNone};
    file_->Hash[slot] = index;
    return index;
  }

  // One field up to ',', '=' (only when `keyAllowed`), a comment or the line's end. Answers
  // its text offset; *separator receives ',' or '=' or 0 at the line's end; *empty whether it
  // holds nothing at all (no character and no quotes).
  uint32_t Field(bool keyAllowed, char* separator, bool* empty) {
    uint32_t start = BeginText();
    uint32_t stored = 0;  // characters kept (at most kInfMaxField)
    uint32_t keep = 0;    // kept length without trailing blanks outside quotes
    bool quoted = false, sawQuote = false, any = false;
    *separator = 0;
    while (!AtLineEnd()) {
      char c = text_[pos_];
      if (quoted) {
        if (c == '"') {
          if (pos_ + 1 < size_ && text_[pos_ + 1] == '"') {
            ++pos_;  // a doubled quote is one quote character
          } else {
            quoted = false;
            ++pos_;
            continue;
          }
        }
        if (stored < kInfMaxField) PutChar(start, stored++, c);
        keep = stored;
        ++pos_;
        continue;
      }
      if (c == '"') {
        quoted = sawQuote = true;
        ++pos_;
        keep = stored;
        continue;
      }
      if (c == ',' || (c == '=' && keyAllowed)) {
        *separator = c;
        ++pos_;
        break;
      }
      if (c == ';') {
        SkipToLineEnd();
        break;
      }
      if (c == '\\' && Continuation()) continue;
      if (IsBlank(c)) {
        if (any && stored < kInfMaxField) PutChar(start, stored++, c);
        ++pos_;
        continue;
      }
      any = true;
      if (stored < kInfMaxField) PutChar(start, stored++, c);
      keep = stored;
      ++pos_;
    }
    EndText(start, keep, stored);
    *empty = keep == 0 && !sawQuote;
    return start;
  }

  void DataLine() {
    uint32_t number = lineNumber_;
    uint32_t firstField = fields_;
    uint32_t values = 0;
    char separator = 0;
    bool empty = false;
    // The key slot comes first; it is filled when the first field ends in "=".
    ++fields_;
    uint32_t first = Field(true, &separator, &empty);
    bool haveKey = separator == '=';
    SetField(firstField, haveKey ? first : kNone);
    if (!haveKey) {
      SetField(firstField + 1, first);
      ++fields_;
      values = 1;
    }
    while (separator == ',' || (haveKey && values == 0 && separator == '=')) {
      uint32_t value = Field(false, &separator, &empty);
      // "Key =" with nothing after it has no values.
      if (haveKey && values == 0 && separator == 0 && empty) break;
      SetField(fields_, value);
      ++fields_;
      ++values;
    }
    if (fields_ > peakFields_) peakFields_ = fields_;
    if (!inSection_) {
      fields_ = firstField;  // lines outside any section are not kept (their slots are reused)
      return;
    }
    if (file_) {
      uint32_t index = file_->LineCount++;
      file_->Lines[index] = {current_, number, kNone, firstField, values};
      InfSection& section = file_->Sections[current_];
      if (section.Last == kNone)
        section.First = index;
      else
        file_->Lines[section.Last].Next = index;
      section.Last = index;
    }
    ++lines_;
  }

  void SetField(uint32_t index, uint32_t offset) {
    if (file_) file_->Fields[index] = offset;
  }

  const char* text_;
  size_t size_;
  InfFile* file_;
  size_t pos_ = 0;
  uint32_t lineNumber_ = 1;
  bool inSection_ = false;
  uint32_t current_ = 0;
  uint32_t sections_ = 0, lines_ = 0, fields_ = 0, peakFields_ = 0;
  uint64_t textBytes_ = 0;
  int32_t errorLine_ = -1;
};

uint64_t AlignUp8(uint64_t value) { return (value + 7) & ~uint64_t(7); }

void* TemporaryHeapOnly(uint64_t bytes, bool* onHeap) {
  *onHeap = true;
  return bytes <= kHeapMaxRequest ? TempAlloc(size_t(bytes), kInfTag) : nullptr;
}

}  // namespace

InfFile* InfParse(const char* text, size_t size, int32_t* errorLine) {
  return InfParseWith(text, size, errorLine, &TemporaryHeapOnly);
}

InfFile* InfParseWith(const char* text, size_t size, int32_t* errorLine, InfAllocate allocate) {
  int32_t ignored = 0;
  if (!errorLine) errorLine = &ignored;
  *errorLine = -1;
  if (!text && size) return nullptr;

  Parser count(text, size, nullptr);
  if (!count.Run()) {
    *errorLine = count.ErrorLine();
    return nullptr;
  }
  uint32_t hashSlots = 16;
  while (hashSlots < 2ull * count.Sections() && hashSlots < 0x40000000u) hashSlots *= 2;
  uint64_t sectionsAt = AlignUp8(sizeof(InfFile));
  uint64_t hashAt = sectionsAt + AlignUp8(uint64_t(count.Sections()) * sizeof(InfSection));
  uint64_t linesAt = hashAt + AlignUp8(uint64_t(hashSlots) * sizeof(uint32_t));
  uint64_t fieldsAt = linesAt + AlignUp8(uint64_t(count.Lines()) * sizeof(InfLine));
  uint64_t textAt = fieldsAt + AlignUp8(uint64_t(count.Fields()) * sizeof(uint32_t));
  uint64_t total = textAt + AlignUp8(count.TextBytes() + 1);
  if (total > 0xFFFFFFFFull) return nullptr;

  bool onHeap = false;
  auto* base = static_cast<uint8_t*>(allocate(total, &onHeap));
  if (!base) return nullptr;
  auto* file = reinterpret_cast<InfFile*>(base);
  *file = {};
  file->OnHeap = onHeap;
  file->Sections = reinterpret_cast<InfSection*>(base + sectionsAt);
  file->Hash = reinterpret_cast<uint32_t*>(base + hashAt);
  file->HashMask = hashSlots - 1;
  file->Lines = reinterpret_cast<InfLine*>(base + linesAt);
  file->Fields = reinterpret_cast<uint32_t*>(base + fieldsAt);
  file->FieldCount = count.Fields();
  file->Text = reinterpret_cast<char*>(base + textAt);
  memset(file->Hash, 0xFF, size_t(hashSlots) * sizeof(uint32_t));

  Parser store(text, size, file);
  if (!store.Run()) {  // cannot differ from the first pass; kept as a guard
    *errorLine = store.ErrorLine();
    InfClose(file);
    return nullptr;
  }
  return file;
}

bool InfFindLine(const InfFile* file, const char* section, const char* key, InfLineContext* line) {
  if (!file || !section || !line) return false;
  uint32_t slot = HashName(section) & file->HashMask;
  while (file->Hash[slot] != kNone) {
    const InfSection& candidate = file->Sections[file->Hash[slot]];
    if (StrCompareI(file->Text + candidate.Name, section) == 0) {
      for (uint32_t index = candidate.First; index != kNone; index = file->Lines[index].Next) {
        uint32_t keyOffset = file->Fields[file->Lines[index].FirstField];
        if (!key || (keyOffset != kNone && StrCompareI(file->Text + keyOffset, key) == 0)) {
          *line = {file, index};
          return true;
        }
      }
      return false;
    }
    slot = (slot + 1) & file->HashMask;
  }
  return false;
}

bool InfNextLine(InfLineContext* line) {
  if (!line || !line->File || line->Line >= line->File->LineCount) return false;
  uint32_t next = line->File->Lines[line->Line].Next;
  if (next == kNone) return false;
  line->Line = next;
  return true;
}

const char* InfGetField(const InfLineContext* line, uint32_t index) {
  if (!line || !line->File || line->Line >= line->File->LineCount) return nullptr;
  const InfLine& record = line->File->Lines[line->Line];
  if (index > record.ValueCount) return nullptr;
  uint32_t offset = line->File->Fields[record.FirstField + index];
  return offset == kNone ? nullptr : line->File->Text + offset;
}

uint32_t InfValueCount(const InfLineContext* line) {
  if (!line || !line->File || line->Line >= line->File->LineCount) return 0;
  return line->File->Lines[line->Line].ValueCount;
}

uint32_t InfLineNumber(const InfLineContext* line) {
  if (!line || !line->File || line->Line >= line->File->LineCount) return 0;
  return line->File->Lines[line->Line].Number;
}

void InfClose(InfFile* file) {
  if (file && file->OnHeap) TempFree(file);
}
