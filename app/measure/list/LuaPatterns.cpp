/*
 * Matches Lua patterns by backtracking and bills the work to the state's limits. The Lua-callable
 * functions and the gmatch iterator build a Matcher over subject and pattern and call Match at
 * successive start positions, after a Reset for each try. Match hands captures and repetitions to
 * helpers, which call it back for the rest of the pattern. Captures collect in the Matcher and are
 * pushed to Lua after a match. Errors leave through luaL_error, which does not return.
 */
#include "app/measure/list/LuaPatterns.h"

#include "app/measure/list/LuaSandbox.h"

#include <lua.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace luabox {

// Takes the allocator's user data as the Limits, so a state must be created with a Limits pointer
// there; with null nothing is counted.
void SpendWork(lua_State* L, long steps) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  if (!ud) return;
  static_cast<Limits*>(ud)->Spend(L, steps);
}

namespace {

constexpr int kMaxCaptures = 32;
// Nested items recurse; a pattern that nests deeper than this is refused rather than let run
// the stack out.
constexpr int kMaxDepth = 200;
// Steps between two looks at the budget and the clock.
constexpr long kStride = 4096;
// Both are negative, so a length of zero or more means a closed capture that holds text.
constexpr ptrdiff_t kCapUnfinished = -1, kCapPosition = -2;
constexpr char kEsc = '%';
constexpr const char kSpecials[] = "^$*+?.([%-";

unsigned char U(char c) { return static_cast<unsigned char>(c); }

// The classes in ASCII whatever the program's locale.
bool IsLower(int c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool IsAlpha(int c) { return IsLower(c) || IsUpper(c); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsControl(int c) { return c < 32 || c == 127; }
bool IsGraph(int c) { return c > 32 && c < 127; }
bool IsPunct(int c) { return IsGraph(c) && !IsAlpha(c) && !IsDigit(c); }
bool IsHex(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An upper-case letter negates its class: for "%D" the 'D' is looked up as 'd' and the result
// turned round. A character that names no class stands for itself, so "%." matches a dot.
bool MatchClass(int c, int cl) {
  bool res;
  switch (IsUpper(cl) ? cl + 32 : cl) {
    case 'a': res = IsAlpha(c); break;
    case 'c': res = IsControl(c); break;
    case 'd': res = IsDigit(c); break;
    case 'g': res = IsGraph(c); break;
    case 'l': res = IsLower(c); break;
    case 'p': res = IsPunct(c); break;
    case 's': res = IsSpace(c); break;
    case 'u': res = IsUpper(c); break;
    case 'w': res = IsAlpha(c) || IsDigit(c); break;
    case 'x': res = IsHex(c); break;
    case 'z': res = c == 0; break;
    default: return cl == c;
  }
  return IsUpper(cl) ? !res : res;
}

// Owns nothing, so an error that jumps out of a match leaves nothing to free. The subject and
// pattern must stay alive on the Lua side meanwhile.
struct Matcher {
  lua_State* L;
  const char* srcInit;
  const char* srcEnd;
  const char* patEnd;
  int level = 0;
  int depth = 0;
  long pending = 0;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[kMaxCaptures];

  Matcher(lua_State* l, const char* s, size_t ls, const char* p, size_t lp)
      : L(l), srcInit(s), srcEnd(s + ls), patEnd(p + lp) {}
  void Step() {
    if (++pending >= kStride) Flush();
  }
  void Flush() {
    const long n = pending;
    // Cleared before billing, since SpendWork may raise an error and not come back.
    pending = 0;
    if (n) SpendWork(L, n);
  }
  // Leaves `pending` alone, so the steps of many short failed tries still add up to a Flush.
  void Reset() { level = 0, depth = 0; }
};

// `l` is the digit as a character: '1' gives index 0, while '0' gives -1 and is refused. An open
// capture is refused too, as it has no length yet.
int CheckCapture(Matcher& m, int l) {
  l -= '1';
  if (l < 0 || l >= m.level || m.capture[l].len == kCapUnfinished) return luaL_error(m.L, "invalid capture index");
  return l;
}

// Searches backwards so that ')' closes the innermost open capture: in "((a)b)" the first ')'
// closes index 1, the second index 0.
int CaptureToClose(Matcher& m) {
  for (int level = m.level - 1; level >= 0; --level)
    if (m.capture[level].len == kCapUnfinished) return level;
  return luaL_error(m.L, "invalid pattern capture");
}

// Returns the position just after one single-character item, where a repetition sign may stand:
// for "[a-z]+" that is the '+'.
const char* ClassEnd(Matcher& m, const char* p) {
  switch (*p++) {
    case kEsc:
      if (p == m.patEnd) luaL_error(m.L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (p < m.patEnd && *p == '^') ++p;
      // The body runs before the test for ']', so a ']' right after the opening is a member:
      // "[]x]" holds ']' and 'x'.
      do {
        if (p == m.patEnd) luaL_error(m.L, "malformed pattern (missing ']')");
        if (*(p++) == kEsc && p < m.patEnd) ++p;
      } while (p == m.patEnd || *p != ']');
      return p + 1;
    default:
      return p;
  }
}

// `p` at the '[', `ec` at the closing ']'.
bool MatchBracketClass(int c, const char* p, const char* ec) {
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    ++p;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      ++p;
      if (MatchClass(c, U(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      // A '-' makes a range when another member follows it; in "[a-]" both characters stand for
      // themselves.
      p += 2;
      if (U(*(p - 2)) <= c && c <= U(*p)) return sig;
    } else if (U(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

bool SingleMatch(int c, const char* p, const char* ep) {
  switch (*p) {
    case '.': return true;
    case kEsc: return MatchClass(c, U(*(p + 1)));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return U(*p) == c;
  }
}

const char* Match(Matcher& m, const char* s, const char* p);

// `p` is at the two delimiters: with '(' and ')', "(a(b))c" matches up to the 'c'. The closing one
// is tested first, so equal delimiters end at the second occurrence.
const char* MatchBalance(Matcher& m, const char* s, const char* p) {
  if (p + 1 >= m.patEnd) luaL_error(m.L, "unbalanced pattern");
  if (s >= m.srcEnd || *s != *p) return nullptr;
  const char b = *p, e = *(p + 1);
  int open = 1;
  while (++s < m.srcEnd) {
    m.Step();
    if (*s == e) {
      if (--open == 0) return s + 1;
    } else if (*s == b) {
      ++open;
    }
  }
  return nullptr;
}

// Takes as many characters as fit, then gives them back one by one until the rest matches. For
// "a*ab" on "aaab", i reaches 3, where "ab" fails, and i = 2 succeeds.
const char* MaxExpand(Matcher& m, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < m.srcEnd && SingleMatch(U(s[i]), p, ep)) {
    ++i;
    m.Step();
  }
  for (; i >= 0; --i)
    if (const char* res = Match(m, s + i, ep + 1)) return res;
  return nullptr;
}

// Tries the rest of the pattern before taking another character, so the shortest run wins. Match
// counts a step in each round, so none is counted here.
const char* MinExpand(Matcher& m, const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* res = Match(m, s, ep + 1)) return res;
    if (s < m.srcEnd && SingleMatch(U(*s), p, ep)) ++s;
    else return nullptr;
  }
}

// Matches the rest of the pattern with the capture added. On failure the level goes back, so the
// next alternative finds the captures as they were.
const char* StartCapture(Matcher& m, const char* s, const char* p, ptrdiff_t what) {
  if (m.level >= kMaxCaptures) luaL_error(m.L, "too many captures");
  m.capture[m.level].init = s;
  m.capture[m.level].len = what;
  ++m.level;
  const char* res = Match(m, s, p);
  if (!res) --m.level;
  return res;
}

// On failure the capture is opened again, since backtracking may reach the same ')' at another
// position.
const char* EndCapture(Matcher& m, const char* s, const char* p) {
  const int l = CaptureToClose(m);
  m.capture[l].len = s - m.capture[l].init;
  const char* res = Match(m, s, p);
  if (!res) m.capture[l].len = kCapUnfinished;
  return res;
}

const char* MatchCapture(Matcher& m, const char* s, int l) {
  l = CheckCapture(m, l);
  const ptrdiff_t len = m.capture[l].len;
  if (len >= 0 && m.srcEnd - s >= len && std::memcmp(m.capture[l].init, s, size_t(len)) == 0) return s + len;
  return nullptr;
}

// Returns the end of the match, or null. Items without a repetition stay in the loop, so a long
// literal pattern uses one level of depth; captures and repetitions recurse. Normal exits pass
// `done`, which keeps the depth balanced.
const char* Match(Matcher& m, const char* s, const char* p) {
  if (++m.depth > kMaxDepth) luaL_error(m.L, "pattern too complex");
  for (;;) {
    m.Step();
    if (p == m.patEnd) break;
    switch (*p) {
      case '(':
        if (p + 1 < m.patEnd && *(p + 1) == ')') s = StartCapture(m, s, p + 2, kCapPosition);
        else s = StartCapture(m, s, p + 1, kCapUnfinished);
        goto done;
      case ')':
        s = EndCapture(m, s, p + 1);
        goto done;
      case kEsc:
        if (p + 1 < m.patEnd) {
          if (*(p + 1) == 'b') {
            s = MatchBalance(m, s, p + 2);
            if (!s) goto done;
            p += 4;
            continue;
          }
          if (*(p + 1) == 'f') {
            p += 2;
            if (p == m.patEnd || *p != '[') luaL_error(m.L, "missing '[' after '%%f' in pattern");
            const char* ep = ClassEnd(m, p);
            // Beyond either end of the subject a zero byte is assumed, so "%f[%a]" matches before
            // a word at the very start. `s` does not move: the frontier consumes nothing.
            const int previous = s == m.srcInit ? 0 : U(*(s - 1));
            const int current = s < m.srcEnd ? U(*s) : 0;
            if (!MatchBracketClass(previous, p, ep - 1) && MatchBracketClass(current, p, ep - 1)) {
              p = ep;
              continue;
            }
            s = nullptr;
            goto done;
          }
          if (IsDigit(U(*(p + 1)))) {
            s = MatchCapture(m, s, U(*(p + 1)));
            if (!s) goto done;
            p += 2;
            continue;
          }
        }
        // A '%' that ends the pattern comes here too, and ClassEnd raises the error.
        goto single;
      case '$':
        if (p + 1 == m.patEnd) {
          if (s != m.srcEnd) s = nullptr;
          goto done;
        }
        goto single;
      default:
      single: {
        const char* ep = ClassEnd(m, p);
        const bool hit = s < m.srcEnd && SingleMatch(U(*s), p, ep);
        const char q = ep < m.patEnd ? *ep : '\0';
        if (q == '?') {
          if (hit)
            if (const char* res = Match(m, s + 1, ep + 1)) {
              s = res;
              goto done;
            }
          p = ep + 1;
          continue;
        }
        if (q == '*') {
          s = MaxExpand(m, s, p, ep);
          goto done;
        }
        if (q == '+') {
          s = hit ? MaxExpand(m, s + 1, p, ep) : nullptr;
          goto done;
        }
        if (q == '-') {
          s = MinExpand(m, s, p, ep);
          goto done;
        }
        if (!hit) {
          s = nullptr;
          goto done;
        }
        ++s;
        p = ep;
        continue;
      }
    }
  }
done:
  --m.depth;
  return s;
}

// Without captures, index 0 stands for the whole match, so "%1" works in a replacement for a
// pattern with no parentheses. Position captures become numbers counted from 1.
void PushOneCapture(Matcher& m, int i, const char* s, const char* e) {
  if (i >= m.level) {
    if (i != 0) luaL_error(m.L, "invalid capture index");
    lua_pushlstring(m.L, s, size_t(e - s));
    return;
  }
  const ptrdiff_t l = m.capture[i].len;
  if (l == kCapUnfinished) luaL_error(m.L, "unfinished capture");
  if (l == kCapPosition) lua_pushinteger(m.L, lua_Integer(m.capture[i].init - m.srcInit + 1));
  else lua_pushlstring(m.L, m.capture[i].init, size_t(l));
}

// A null `s` keeps the whole match from being added; find passes it because it has pushed the
// bounds itself.
int PushCaptures(Matcher& m, const char* s, const char* e) {
  const int n = (m.level == 0 && s) ? 1 : m.level;
  luaL_checkstack(m.L, n, "too many captures");
  for (int i = 0; i < n; ++i) PushOneCapture(m, i, s, e);
  return n;
}

// Turns a position counted from the end into one from the start: with length 5, -1 gives 5. One
// before the start, such as -9, gives 0.
ptrdiff_t PositionRelative(lua_Integer pos, size_t len) {
  if (pos < 0) pos += lua_Integer(len) + 1;
  return pos >= 0 ? ptrdiff_t(pos) : 0;
}

// strchr also finds the terminating zero, so zero bytes must be excluded first or they would count
// as special.
bool HasSpecials(const char* p, size_t lp) {
  return std::any_of(p, p + lp, [](char c) { return c != '\0' && std::strchr(kSpecials, c) != nullptr; });
}

// A plain search that stays linear however the subject and the text repeat themselves (the C
// library's search is two-way for long texts and bounded by their length for short ones).
const char* PlainFind(lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
  if (lp == 0) return s;
  if (lp > ls) return nullptr;
  // Billed in advance, as memmem cannot be interrupted: 6400 bytes cost 100 steps. The cap keeps
  // the value within a long.
  SpendWork(L, long(std::min<size_t>((ls + lp) / 64, 1L << 30)));
  return static_cast<const char*>(::memmem(s, ls, p, lp));
}

int FindAux(lua_State* L, bool find) {
  size_t ls = 0, lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  ptrdiff_t init = PositionRelative(luaL_optinteger(L, 3, 1), ls) - 1;
  if (init < 0) init = 0;
  else if (size_t(init) > ls) init = ptrdiff_t(ls);
  if (find && (lua_toboolean(L, 4) || !HasSpecials(p, lp))) {
    if (const char* hit = PlainFind(L, s + init, ls - size_t(init), p, lp)) {
      lua_pushinteger(L, lua_Integer(hit - s + 1));
      // The end is inclusive: "bc" in "abcd" gives 2 and 3. An empty text gives an end one below
      // its start.
      lua_pushinteger(L, lua_Integer(hit - s + ptrdiff_t(lp)));
      return 2;
    }
  } else {
    Matcher m(L, s, ls, p, lp);
    const bool anchor = lp > 0 && *p == '^';
    const char* pattern = anchor ? p + 1 : p;
    const char* s1 = s + init;
    // Also runs at the end of the subject, where an empty match is possible. An anchored pattern
    // gets one try.
    do {
      m.Reset();
      if (const char* e = Match(m, s1, pattern)) {
        m.Flush();
        if (find) {
          lua_pushinteger(L, lua_Integer(s1 - s + 1));
          lua_pushinteger(L, lua_Integer(e - s));
          return PushCaptures(m, nullptr, nullptr) + 2;
        }
        return PushCaptures(m, s1, e);
      }
    } while (s1++ < m.srcEnd && !anchor);
    m.Flush();
  }
  lua_pushnil(L);
  return 1;
}

int Find(lua_State* L) { return FindAux(L, true); }
int MatchFunction(lua_State* L) { return FindAux(L, false); }

// The upvalues are subject, pattern and the offset to search from; the closure keeps both strings
// alive between calls. A leading '^' is not stripped here, so it matches the character itself.
int GmatchNext(lua_State* L) {
  size_t ls = 0, lp = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
  Matcher m(L, s, ls, p, lp);
  const lua_Integer from = lua_tointeger(L, lua_upvalueindex(3));
  if (from < 0 || size_t(from) > ls) return 0;
  for (const char* src = s + from; src <= m.srcEnd; ++src) {
    m.Reset();
    if (const char* e = Match(m, src, p)) {
      lua_Integer next = lua_Integer(e - s);
      if (e == src) ++next;  // an empty match moves on by one
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      m.Flush();
      return PushCaptures(m, src, e);
    }
  }
  m.Flush();
  return 0;
}

int Gmatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, GmatchNext, 3);
  return 1;
}

// "%0" inserts the whole match, "%1" to "%9" a capture, and '%' before a non-digit that character,
// so "%%" gives one '%'.
void AddReplacementText(Matcher& m, luaL_Buffer* b, const char* s, const char* e) {
  size_t l = 0;
  const char* text = lua_tolstring(m.L, 3, &l);
  for (size_t i = 0; i < l; ++i) {
    m.Step();
    if (text[i] != kEsc) {
      luaL_addchar(b, text[i]);
      continue;
    }
    if (++i == l) break;  // a lone '%' at the end adds nothing
    if (!IsDigit(U(text[i]))) {
      luaL_addchar(b, text[i]);
    } else if (text[i] == '0') {
      luaL_addlstring(b, s, size_t(e - s));
    } else {
      PushOneCapture(m, text[i] - '1', s, e);
      luaL_addvalue(b);
    }
  }
}

void AddReplacement(Matcher& m, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = m.L;
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      AddReplacementText(m, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = PushCaptures(m, s, e);
      lua_call(L, n, 1);
      break;
    }
    default:  // a table
      PushOneCapture(m, 0, s, e);
      lua_gettable(L, 3);
      break;
  }
  // nil or false from the function or table keeps the matched text.
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, s, size_t(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int Gsub(lua_State* L) {
  size_t ls = 0, lp = 0;
  const char* src = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const int kind = lua_type(L, 3);
  // The default leaves room for an empty match before each character and at the end: gsub("abc",
  // "", "-") makes 4 replacements and gives "-a-b-c-".
  const lua_Integer most = luaL_optinteger(L, 4, lua_Integer(ls) + 1);
  luaL_argcheck(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                "string/function/table expected");
  const bool anchor = lp > 0 && *p == '^';
  const char* pattern = anchor ? p + 1 : p;
  Matcher m(L, src, ls, p, lp);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  lua_Integer n = 0;
  while (n < most) {
    m.Reset();
    const char* e = Match(m, src, pattern);
    if (e) {
      ++n;
      AddReplacement(m, &b, src, e);
    }
    // After an empty or failed match one character is copied across, so the loop always advances
    // or stops at the end.
    if (e && e > src) src = e;
    else if (src < m.srcEnd) luaL_addchar(&b, *src++);
    else break;
    if (anchor) break;
  }
  m.Flush();
  luaL_addlstring(&b, src, size_t(m.srcEnd - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

void InstallPatternFunctions(lua_State* L) {
  const luaL_Reg functions[] = {{"find", Find}, {"match", MatchFunction}, {"gmatch", Gmatch}, {"gsub", Gsub}};
  for (const luaL_Reg& f : functions) {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, -2, f.name);
  }
}

}  // namespace luabox
