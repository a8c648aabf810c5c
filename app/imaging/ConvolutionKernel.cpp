/*
 * Builds a fixed table of named kernels from text grids and hands out pointers into it. Each grid
 * becomes a list of tap offsets and weights, and the records then point at those arrays, so the
 * arrays have to be complete before the first record is filled. The three lookups share one table,
 * created by the first lookup that needs it, and their results stay valid until the process ends.
 * Clone and Free work apart from the table, on malloc memory that the caller owns.
 */
#include "app/imaging/ConvolutionKernel.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string_view>
#include <string>
#include <vector>

namespace {

// The arrays behind one built-in record; built once and never freed.
struct KernelData {
  // The record's name points at this string's buffer, which may lie inside the object itself for
  // short names, so a KernelData must not move once its record exists.
  std::u16string name;
  // Two entries per tap, dx then dy, which makes this twice as long as weights.
  std::vector<int32_t> offsets;
  std::vector<int32_t> weights;
};

// Weights row by row from the top of the picture, rows split by '/', "." for no tap and "x" for a
// tap of weight 0 (structuring elements).
KernelData FromGrid(const char16_t* name, int w, int h, int ax, int ay, const std::string& grid) {
  // Offsets are relative to the anchor, with dy turned upwards. In a 3x3 grid anchored at 1,1 the
  // top left cell (r 0, c 0) gives dx 0 - 1 = -1 and dy 1 - 0 = 1, the bottom right cell 1 and -1.
  KernelData d{name, {}, {}};
  std::stringstream rows(grid);
  std::string row;
  int r = 0;
  while (std::getline(rows, row, '/')) {
    std::stringstream cells(row);
    std::string cell;
    int c = 0;
    while (cells >> cell) {
      if (cell != ".") {
        d.offsets.push_back(c - ax);
        d.offsets.push_back(ay - r);
        d.weights.push_back(cell == "x" ? 0 : std::atoi(cell.c_str()));
      }
      // Empty cells count as columns too; otherwise the taps after a "." would shift left and the
      // width check would fail.
      ++c;
    }
    if (c != w) std::abort();  // a mistyped table is a build fault
    ++r;
  }
  if (r != h) std::abort();
  return d;
}

// Grid text of h rows with w copies of cell, and centre in the middle if given. The cell may
// itself hold several tokens: Filled(1, 5, "-1 -1 . 1 1") gives five rows of five columns. The
// space after each cell does no harm, because FromGrid reads tokens by whitespace.
std::string Filled(int w, int h, const char* cell, const char* centre = nullptr) {
  std::string g;
  for (int r = 0; r < h; ++r) {
    if (r) g += '/';
    for (int c = 0; c < w; ++c) {
      g += (centre && r == h / 2 && c == w / 2) ? centre : cell;
      g += ' ';
    }
  }
  return g;
}

// Rows of the given widths, centred in a square.
std::string Disc(const std::vector<int>& widths) {
  int n = int(widths.size());
  std::string g;
  for (int r = 0; r < n; ++r) {
    if (r) g += '/';
    // With widths 3, 5, 5, 5, 3 the square is 5 wide and the first row gets (5 - 3) / 2 = 1 empty
    // cell on either side. A width has to be odd when the row count is odd, or the row sits off
    // centre.
    int lead = (n - widths[size_t(r)]) / 2;
    for (int c = 0; c < n; ++c) g += (c >= lead && c < lead + widths[size_t(r)]) ? "x " : ". ";
  }
  return g;
}

// Flips the sign of each number and copies ".", "x" and the separators as they are, so the shape
// of the grid is kept: "-1 3 ." becomes "1 -3 .".
std::string Negated(const std::string& grid) {
  std::string out, tok;
  auto flush = [&] {
    if (tok.empty()) return;
    out += (tok == "." || tok == "x") ? tok : std::to_string(-std::atoi(tok.c_str()));
    tok.clear();
  };
  for (char ch : grid) {
    if (ch == ' ' || ch == '/') {
      flush();
      out += ch;
    } else {
      tok += ch;
    }
  }
  // The last token has no separator after it, so it is still pending here.
  flush();
  return out;
}

// The whole table. The constructor fills data first, then records, then list, and each step relies
// on the one before it.
struct Builtins {
  std::vector<KernelData> data;
  ConvolutionKernel records[kBuiltinKernelCount];
  // Maps a list index to a table index; entry 0 is "Circle 3x3", which is record 41.
  int list[kBuiltinKernelListCount];

  Builtins() {
    // Kept as variables because the well kernels further down are the same grids negated. The
    // weights of each add up to 0.
    const std::string tophat5 = ". -1 -1 -1 ./-1 -1 3 -1 -1/-1 3 4 3 -1/-1 -1 3 -1 -1/. -1 -1 -1 .";
    const std::string tophat7 =
        ". . -1 -1 -1 . ./. -1 -1 -1 -1 -1 ./-1 -1 3 3 3 -1 -1/-1 -1 3 4 3 -1 -1/-1 -1 3 3 3 -1 -1/"
        ". -1 -1 -1 -1 -1 ./. . -1 -1 -1 . .";
    // Appending may reallocate data and move its elements, so no pointer into them may be taken
    // until the last kernel is in.
    auto add = [&](const char16_t* name, int w, int h, int ax, int ay, const std::string& grid) {
      data.push_back(FromGrid(name, w, h, ax, ay, grid));
    };
    // The 3x3 leaves its centre out and has 8 taps; the 5x5 and 7x7 are full, with 25 and 49.
    add(u"lopass 3x3", 3, 3, 1, 1, "1 1 1/1 . 1/1 1 1");
    add(u"lopass 5x5", 5, 5, 2, 2, Filled(5, 5, "1"));
    add(u"lopass 7x7", 7, 7, 3, 3, Filled(7, 7, "1"));
    // The centre is one more than the number of -1 taps around it, so the weights add up to 1: 9 -
    // 8, 21 - 20 and 37 - 36.
    add(u"hipass 3x3", 3, 3, 1, 1, "-1 -1 -1/-1 9 -1/-1 -1 -1");
    add(u"hipass 5x5", 5, 5, 2, 2, ". -1 -1 -1 ./-1 -1 -1 -1 -1/-1 -1 21 -1 -1/-1 -1 -1 -1 -1/. -1 -1 -1 .");
    add(u"hipass 7x7", 7, 7, 3, 3,
        ". . -1 -1 -1 . ./. -1 -1 -1 -1 -1 ./-1 -1 -1 -1 -1 -1 -1/-1 -1 -1 37 -1 -1 -1/"
        "-1 -1 -1 -1 -1 -1 -1/. -1 -1 -1 -1 -1 ./. . -1 -1 -1 . .");
    add(u"gauss 3x3", 3, 3, 1, 1, "1 2 1/2 4 2/1 2 1");
    add(u"gauss 5x5", 5, 5, 2, 2, "1 1 2 1 1/1 2 4 2 1/2 4 8 4 2/1 2 4 2 1/1 1 2 1 1");
    add(u"gauss 7x7", 7, 7, 3, 3,
        "1 1 2 2 2 1 1/1 2 2 4 2 2 1/2 2 4 8 4 2 2/2 4 8 16 8 4 2/2 2 4 8 4 2 2/1 2 2 4 2 2 1/1 1 2 2 2 1 1");
    add(u"higauss 5x5", 5, 5, 2, 2, ". -1 -1 -1 ./-1 . 2 . -1/-1 2 5 2 -1/-1 . 2 . -1/. -1 -1 -1 .");
    {
      // Stored as 33 taps, four of them repeating a position.
      static const int32_t taps[33][3] = {
          {-1, 3, -1}, {0, 3, -1},  {1, 3, -1},  {-2, 2, -1},  {-1, 2, -1}, {1, 2, -1}, {2, 2, -1},
          {-3, 1, -1}, {-2, 1, -1}, {-1, 1, 2},  {0, 1, 4},    {1, 1, 2},   {2, 1, -1}, {3, 1, -1},
          {-3, 0, -1}, {-1, 0, 4},  {0, 0, 10},  {1, 0, 4},    {3, 0, -1},  {-3, -1, -1}, {-2, -1, -1},
          {-1, -1, 2}, {0, -1, 4},  {1, -1, 2},  {2, -1, -1},  {3, -1, -1}, {-1, -3, -1}, {0, -3, -1},
          {1, -3, -1}, {-1, -1, -1}, {-1, -1, -1}, {2, -1, -1}, {-1, 2, -1}};
      // Written as a tap list because a grid can give a position only one tap. The position -1,-1
      // occurs three times here, and 2,-1 and -1,2 twice each.
      KernelData d{u"higauss 7x7", {}, {}};
      for (auto& t : taps) {
        d.offsets.push_back(t[0]);
        d.offsets.push_back(t[1]);
        d.weights.push_back(t[2]);
      }
      data.push_back(d);
    }
    add(u"higauss 9x9", 9, 9, 4, 4,
        "-1 . -1 -3 -4 -3 -1 . -1/. -2 -7 -8 -7 -8 -7 -2 ./-1 -7 -5 3 7 3 -5 -7 -1/"
        "-3 -8 3 19 27 19 3 -8 -3/-4 -7 7 27 42 27 7 -7 -4/-3 -8 3 19 27 19 3 -8 -3/"
        "-1 -7 -5 3 7 3 -5 -7 -1/. -2 -7 -8 -7 -8 -7 -2 ./-1 . -1 -3 -4 -3 -1 . -1");
    // The weights add up to the number of taps: 17 - 8 = 9, 49 - 24 = 25 and 97 - 48 = 49.
    add(u"unsharp 3x3", 3, 3, 1, 1, Filled(3, 3, "-1", "17"));
    add(u"unsharp 5x5", 5, 5, 2, 2, Filled(5, 5, "-1", "49"));
    add(u"unsharp 7x7", 7, 7, 3, 3, Filled(7, 7, "-1", "97"));
    add(u"laplace 3x3", 3, 3, 1, 1, Filled(3, 3, "-1", "8"));
    add(u"laplace 5x5", 5, 5, 2, 2, ". -1 -1 -1 ./-1 . 1 . -1/-1 1 8 1 -1/-1 . 1 . -1/. -1 -1 -1 .");
    add(u"laplace 7x7", 7, 7, 3, 3, Filled(7, 7, "-1", "48"));
    add(u"horzedge 3x3", 3, 3, 1, 1, "-1 -2 -1/. . ./1 2 1");
    add(u"horzedge 5x5", 5, 5, 2, 2, "-1 -1 -1 -1 -1/-1 -1 -1 -1 -1/. . . . ./1 1 1 1 1/1 1 1 1 1");
    // Filled puts no slash at its ends, so the empty middle row brings both; 3 + 1 + 3 rows make
    // the 7 that FromGrid checks.
    add(u"horzedge 7x7", 7, 7, 3, 3,
        Filled(7, 3, "-1") + "/. . . . . . ./" + Filled(7, 3, "1"));
    add(u"vertedge 3x3", 3, 3, 1, 1, "-1 . 1/-2 . 2/-1 . 1");
    add(u"vertedge 5x5", 5, 5, 2, 2, Filled(1, 5, "-1 -1 . 1 1"));
    add(u"vertedge 7x7", 7, 7, 3, 3, Filled(1, 7, "-1 -1 -1 . 1 1 1"));
    add(u"tophat 3x3", 3, 3, 1, 1, Filled(3, 3, "-1", "8"));
    add(u"tophat 5x5", 5, 5, 2, 2, tophat5);
    add(u"tophat 7x7", 7, 7, 3, 3, tophat7);
    add(u"well 3x3", 3, 3, 1, 1, Filled(3, 3, "1", "-8"));
    add(u"well 5x5", 5, 5, 2, 2, Negated(tophat5));
    add(u"well 7x7", 7, 7, 3, 3, Negated(tophat7));
    // Two taps only, weight -1 at the upper left and 1 at the lower right. The trailing space
    // belongs to the name and is repeated in the two tables below.
    add(u"sculpt ", 3, 3, 1, 1, "-1 . ./. . ./. . 1");
    add(u"variance 3x3", 3, 3, 1, 1, "1 1 1/1 . 1/1 1 1");
    // An even size has no middle cell; the anchor is the top left one, so the offsets run right
    // and down: 0,0, 1,0, 0,-1 and 1,-1.
    add(u"Square 2x2", 2, 2, 0, 0, "x x/x x");
    add(u"Square 3x3", 3, 3, 1, 1, Filled(3, 3, "x"));
    add(u"Square 5x5", 5, 5, 2, 2, Filled(5, 5, "x"));
    add(u"Square 7x7", 7, 7, 3, 3, Filled(7, 7, "x"));
    add(u"Row 3x1", 3, 1, 1, 0, "x x x");
    add(u"Row 5x1", 5, 1, 2, 0, "x x x x x");
    add(u"Row 7x1", 7, 1, 3, 0, "x x x x x x x");
    add(u"Colomn 1x3", 1, 3, 0, 1, "x/x/x");
    add(u"Cross 3x3", 3, 3, 1, 1, ". x ./x x x/. x .");
    add(u"Circle 3x3", 3, 3, 1, 1, Filled(3, 3, "x"));
    add(u"Circle 5x5", 5, 5, 2, 2, Disc({3, 5, 5, 5, 3}));
    add(u"Circle 7x7", 7, 7, 3, 3, Disc({3, 5, 7, 7, 7, 5, 3}));
    add(u"Circle 11x11", 11, 11, 5, 5, Disc({5, 7, 9, 11, 11, 11, 11, 11, 9, 7, 5}));
    add(u"Ring 3x3", 3, 3, 1, 1, Filled(3, 3, "x", "."));
    add(u"Ring 5x5", 5, 5, 2, 2, ". x x x ./x x . x x/x . . . x/x x . x x/. x x x .");
    add(u"Ring 7x7", 7, 7, 3, 3,
        ". . x x x . ./. x x x x x ./x x . . . x x/x x . . . x x/x x . . . x x/. x x x x x ./. . x x x . .");
    // The loop below indexes data and shapes together up to this count, so a missing or extra
    // kernel has to stop the program first.
    if (data.size() != size_t(kBuiltinKernelCount)) std::abort();

    // Same order as the add calls above. The sizes and anchors in the records come from here, and
    // only the names are compared, so a changed size must be entered in both places. "sculpt " is
    // the one entry with a bias.
    static const struct { const char16_t* name; int w, h, ax, ay, bias; } shapes[] = {
        {u"lopass 3x3", 3, 3, 1, 1, 0},   {u"lopass 5x5", 5, 5, 2, 2, 0},   {u"lopass 7x7", 7, 7, 3, 3, 0},
        {u"hipass 3x3", 3, 3, 1, 1, 0},   {u"hipass 5x5", 5, 5, 2, 2, 0},   {u"hipass 7x7", 7, 7, 3, 3, 0},
        {u"gauss 3x3", 3, 3, 1, 1, 0},    {u"gauss 5x5", 5, 5, 2, 2, 0},    {u"gauss 7x7", 7, 7, 3, 3, 0},
        {u"higauss 5x5", 5, 5, 2, 2, 0},  {u"higauss 7x7", 7, 7, 3, 3, 0},  {u"higauss 9x9", 9, 9, 4, 4, 0},
        {u"unsharp 3x3", 3, 3, 1, 1, 0},  {u"unsharp 5x5", 5, 5, 2, 2, 0},  {u"unsharp 7x7", 7, 7, 3, 3, 0},
        {u"laplace 3x3", 3, 3, 1, 1, 0},  {u"laplace 5x5", 5, 5, 2, 2, 0},  {u"laplace 7x7", 7, 7, 3, 3, 0},
        {u"horzedge 3x3", 3, 3, 1, 1, 0}, {u"horzedge 5x5", 5, 5, 2, 2, 0}, {u"horzedge 7x7", 7, 7, 3, 3, 0},
        {u"vertedge 3x3", 3, 3, 1, 1, 0}, {u"vertedge 5x5", 5, 5, 2, 2, 0}, {u"vertedge 7x7", 7, 7, 3, 3, 0},
        {u"tophat 3x3", 3, 3, 1, 1, 0},   {u"tophat 5x5", 5, 5, 2, 2, 0},   {u"tophat 7x7", 7, 7, 3, 3, 0},
        {u"well 3x3", 3, 3, 1, 1, 0},     {u"well 5x5", 5, 5, 2, 2, 0},     {u"well 7x7", 7, 7, 3, 3, 0},
        {u"sculpt ", 3, 3, 1, 1, 128},    {u"variance 3x3", 3, 3, 1, 1, 0}, {u"Square 2x2", 2, 2, 0, 0, 0},
        {u"Square 3x3", 3, 3, 1, 1, 0},   {u"Square 5x5", 5, 5, 2, 2, 0},   {u"Square 7x7", 7, 7, 3, 3, 0},
        {u"Row 3x1", 3, 1, 1, 0, 0},      {u"Row 5x1", 5, 1, 2, 0, 0},      {u"Row 7x1", 7, 1, 3, 0, 0},
        {u"Colomn 1x3", 1, 3, 0, 1, 0},   {u"Cross 3x3", 3, 3, 1, 1, 0},    {u"Circle 3x3", 3, 3, 1, 1, 0},
        {u"Circle 5x5", 5, 5, 2, 2, 0},   {u"Circle 7x7", 7, 7, 3, 3, 0},   {u"Circle 11x11", 11, 11, 5, 5, 0},
        {u"Ring 3x3", 3, 3, 1, 1, 0},     {u"Ring 5x5", 5, 5, 2, 2, 0},     {u"Ring 7x7", 7, 7, 3, 3, 0}};
    for (int i = 0; i < kBuiltinKernelCount; ++i) {
      const auto& s = shapes[i];
      KernelData& d = data[size_t(i)];
      if (d.name != s.name) std::abort();
      // The tap count comes from the weights and not from width times height, since "." cells have
      // no tap: "Cross 3x3" has 5. The three pointers borrow from d.
      records[i] = ConvolutionKernel{s.w,         s.h,    s.ax, s.ay, int32_t(d.weights.size()), s.bias,
                                     d.offsets.data(), d.name.c_str(), d.weights.data()};
    }
    // The order seen through BuiltinKernelByIndex. A name must match a stored one exactly,
    // including case and trailing space, or the constructor aborts.
    static const char16_t* const order[kBuiltinKernelListCount] = {
        u"Circle 3x3",   u"Circle 5x5",   u"Circle 7x7",   u"Circle 11x11", u"Colomn 1x3",   u"Cross 3x3",
        u"hipass 3x3",   u"hipass 5x5",   u"hipass 7x7",   u"higauss 5x5",  u"higauss 7x7",  u"higauss 9x9",
        u"horzedge 3x3", u"horzedge 5x5", u"horzedge 7x7", u"laplace 3x3",  u"laplace 5x5",  u"laplace 7x7",
        u"lopass 3x3",   u"lopass 5x5",   u"lopass 7x7",   u"Ring 3x3",     u"Ring 5x5",     u"Ring 7x7",
        u"Row 3x1",      u"Row 5x1",      u"Row 7x1",      u"sculpt ",      u"Square 2x2",   u"Square 3x3",
        u"Square 5x5",   u"Square 7x7",   u"tophat 3x3",   u"tophat 5x5",   u"tophat 7x7",   u"unsharp 3x3",
        u"unsharp 5x5",  u"unsharp 7x7",  u"variance 3x3", u"vertedge 3x3", u"vertedge 5x5", u"vertedge 7x7",
        u"well 3x3",     u"well 5x5",     u"well 7x7"};
    for (int i = 0; i < kBuiltinKernelListCount; ++i) {
      list[i] = -1;
      for (int j = 0; j < kBuiltinKernelCount; ++j)
        if (data[size_t(j)].name == order[i]) list[i] = j;
      if (list[i] < 0) std::abort();
    }
  }
};

// The first call builds the table, and the language makes that safe against concurrent first
// calls. It is never deleted, so records can still be read while other static objects are being
// destroyed.
const Builtins& Table() {
  static const Builtins* table = new Builtins;
  return *table;
}

}  // namespace

// Repeated calls with one index return the same address, so records can be compared by pointer.
// They must not go to Free.
const ConvolutionKernel* BuiltinKernel(int tableIndex) {
  if (tableIndex < 0 || tableIndex >= kBuiltinKernelCount) return nullptr;
  return &Table().records[tableIndex];
}

// Goes through list, so index 0 gives record 41 and not record 0, which is "lopass 3x3".
const ConvolutionKernel* BuiltinKernelByIndex(int index) {
  if (index < 0 || index >= kBuiltinKernelListCount) return nullptr;
  return &Table().records[Table().list[index]];
}

// Compares whole strings with case, in table order: "sculpt" without its trailing space finds
// nothing. A null name gives null.
const ConvolutionKernel* BuiltinKernelByName(const char16_t* name) {
  if (!name) return nullptr;
  for (const ConvolutionKernel& k : Table().records)
    if (std::u16string_view(k.name) == name) return &k;
  return nullptr;
}

// Copies the record and its three arrays into separate malloc blocks, which Free releases one by
// one. A null name turns into an empty string, and a negative count is refused before it can
// become a huge size.
ConvolutionKernel* ConvolutionKernel::Clone(const ConvolutionKernel* kernel) {
  if (!kernel || kernel->count < 0) return nullptr;
  auto* copy = static_cast<ConvolutionKernel*>(std::malloc(sizeof(ConvolutionKernel)));
  if (!copy) return nullptr;
  size_t n = size_t(kernel->count);
  size_t len = kernel->name ? std::char_traits<char16_t>::length(kernel->name) : 0;
  // The extra byte keeps the request above zero when there are no taps; malloc(0) may return null,
  // which would look like lack of memory.
  auto* offsets = static_cast<int32_t*>(std::malloc(n * 2 * sizeof(int32_t) + 1));
  auto* weights = static_cast<int32_t*>(std::malloc(n * sizeof(int32_t) + 1));
  auto* name = static_cast<char16_t*>(std::malloc((len + 1) * sizeof(char16_t)));
  if (!offsets || !weights || !name) {
    std::free(offsets);
    std::free(weights);
    std::free(name);
    std::free(copy);
    return nullptr;
  }
  // A kernel without taps may have null arrays, and memcpy must not get those even for zero bytes.
  if (n) {
    std::memcpy(offsets, kernel->offsets, n * 2 * sizeof(int32_t));
    std::memcpy(weights, kernel->weights, n * sizeof(int32_t));
  }
  if (len) std::memcpy(name, kernel->name, len * sizeof(char16_t));
  name[len] = 0;
  *copy = ConvolutionKernel{kernel->width, kernel->height, kernel->anchorX, kernel->anchorY,
                            kernel->count, kernel->bias,   offsets,          name,
                            weights};
  return copy;
}

// Only for records from Clone: the built-in ones live inside the table and their arrays belong to
// vectors and strings, which free must not touch.
void ConvolutionKernel::Free(ConvolutionKernel* kernel) {
  if (!kernel) return;
  std::free(const_cast<int32_t*>(kernel->offsets));
  std::free(const_cast<int32_t*>(kernel->weights));
  std::free(const_cast<char16_t*>(kernel->name));
  std::free(kernel);
}
