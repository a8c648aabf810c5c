// The one place where the application's receivers find their commands and where modules offer
// panes, view extensions and services. Filled by the start-up list (one explicit call per
// module), read on the user-interface thread.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

class QWidget;

namespace core {

struct AppContext;
class ViewExtension;

// What a command's receiver answers when a menu opens or a toolbar button is refreshed.
struct CommandState {
  bool enabled = true;
  bool checked = false;
  QString text;  // empty: the caption stays
};

// One command of a receiver of type Target (a view, a frame, the main frame, the application,
// or a module's own target such as the image document). Rows of one receiver are asked in the
// order they were registered; several rows may name one id, and the first that accepts wins.
//  - caption: the menu caption, or null where the menu's own stays;
//  - update:  the enable rule; false declines (the next row, then the next receiver, is asked);
//             null answers "enabled";
//  - run:     the handler; false declines the same way;
//  - lastId:  a row for the ids id..lastId (a unit list, preset slots); 0 for one id.
template <class Target>
struct CommandRow {
  uint32_t id;
  const char* caption;
  bool (*update)(Target& target, uint32_t id, CommandState& state);
  bool (*run)(Target& target, uint32_t id);
  uint32_t lastId = 0;
};

// A docking pane a module offers: its pane id, the text key of its title and its maker.
struct PaneRow {
  uint32_t id;
  const char* titleKey;
  QWidget* (*create)(AppContext& context, QWidget* parent);
};

class ModuleRegistry {
 public:
  ModuleRegistry() = default;
  ModuleRegistry(const ModuleRegistry&) = delete;
  ModuleRegistry& operator=(const ModuleRegistry&) = delete;

  // ---- command rows ----
  // The rows must outlive the registry (static tables).
  template <class Target>
  void AddCommands(std::span<const CommandRow<Target>> rows) {
    RowIndex& index = commands_[std::type_index(typeid(Target))];
    for (const CommandRow<Target>& row : rows) {
      if (row.lastId > row.id) index.ranges.push_back({row.id, row.lastId, {index.next++, &row}});
      else index.single[row.id].push_back({index.next++, &row});
    }
  }
  template <class Target, size_t N>
  void AddCommands(const CommandRow<Target> (&rows)[N]) {
    AddCommands(std::span<const CommandRow<Target>>(rows, N));
  }

  // Runs the command on the target; false when no row of the target accepts it.
  template <class Target>
  bool Run(Target& target, uint32_t id) const {
    // RowsOf copies: a handler may register rows (a module starting up) while it runs.
    for (const void* p : RowsOf<Target>(id)) {
      const auto* row = static_cast<const CommandRow<Target>*>(p);
      if (row->run && row->run(target, id)) return true;
    }
    return false;
  }
  // The command's state on the target; false when no row of the target answers.
  template <class Target>
  bool Update(Target& target, uint32_t id, CommandState& state) const {
    for (const void* p : RowsOf<Target>(id)) {
      const auto* row = static_cast<const CommandRow<Target>*>(p);
      if (!row->update) return true;
      if (row->update(target, id, state)) return true;
    }
    return false;
  }
  // The first caption a row of the target gives the command; null when none does.
  template <class Target>
  const char* Caption(uint32_t id) const {
    for (const void* p : RowsOf<Target>(id))
      if (const char* c = static_cast<const CommandRow<Target>*>(p)->caption) return c;
    return nullptr;
  }
  // The target has a row of this id.
  template <class Target>
  bool Knows(uint32_t id) const {
    return !RowsOf<Target>(id).empty();
  }

  // ---- panes ----
  // False when a pane of that id is registered already (the first stays).
  bool AddPane(const PaneRow& row);
  const PaneRow* FindPane(uint32_t id) const;
  const std::vector<PaneRow>& Panes() const { return panes_; }

  // ---- view extensions ----
  // Asked in registration order; the registry keeps them for its lifetime.
  void AddViewExtension(std::shared_ptr<ViewExtension> extension);
  const std::vector<std::shared_ptr<ViewExtension>>& ViewExtensions() const { return extensions_; }

  // ---- services: one implementer per interface ----
  // False, and nothing changes, when the interface has an implementer already.
  template <class Interface>
  bool Provide(std::shared_ptr<Interface> implementer) {
    if (!implementer) return false;
    return services_.emplace(std::type_index(typeid(Interface)), std::shared_ptr<void>(std::move(implementer))).second;
  }
  // The implementer, or null: the service is not available (its module is not built in).
  template <class Interface>
  Interface* Service() const {
    auto it = services_.find(std::type_index(typeid(Interface)));
    return it == services_.end() ? nullptr : static_cast<Interface*>(it->second.get());
  }
  // Drops an implementer (a test's fake when the test ends).
  template <class Interface>
  void Withdraw() {
    services_.erase(std::type_index(typeid(Interface)));
  }
  // Drops the implementer and hands it back (null: there was none), so that a test's fake can
  // stand in for a module's own while it lives.
  template <class Interface>
  std::shared_ptr<Interface> Take() {
    auto it = services_.find(std::type_index(typeid(Interface)));
    if (it == services_.end()) return nullptr;
    std::shared_ptr<Interface> taken = std::static_pointer_cast<Interface>(it->second);
    services_.erase(it);
    return taken;
  }

 private:
  struct Entry {
    uint64_t order;
    const void* row;
  };
  struct RangeEntry {
    uint32_t first, last;
    Entry entry;
  };
  struct RowIndex {
    std::unordered_map<uint32_t, std::vector<Entry>> single;
    std::vector<RangeEntry> ranges;
    uint64_t next = 0;
  };

  // The rows of one receiver type naming id, in registration order.
  template <class Target>
  std::vector<const void*> RowsOf(uint32_t id) const {
    auto t = commands_.find(std::type_index(typeid(Target)));
    return t == commands_.end() ? std::vector<const void*>{} : Collect(t->second, id);
  }
  static std::vector<const void*> Collect(const RowIndex& index, uint32_t id);

  std::unordered_map<std::type_index, RowIndex> commands_;
  std::vector<PaneRow> panes_;
  std::vector<std::shared_ptr<ViewExtension>> extensions_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
};

}  // namespace core
