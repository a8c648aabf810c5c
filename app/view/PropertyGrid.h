// A grid of named properties in collapsible groups: each property carries a 32-bit data word and
// a tag, holds one typed value and edits it in place through its own editor in the value column.
// Values are set quietly (no repaint per property: callers repaint once) and a value of another
// type is refused. The owner hears of an edit through OnPropertyChanged and of a dialog button
// through OnEditDialog.
#pragma once

#include <QPointer>
#include <QTreeWidget>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ColorRef.h"
#include "app/measure/settings/MeasureDefaults.h"

class CPropertyGrid;
class QPainter;

// Data word: the row list in the top four bits, the row's index below.
constexpr uint32_t MakePropertyData(uint32_t list, uint32_t index) { return list << 28 | (index & 0x0FFFFFFFu); }
constexpr uint32_t PropertyDataList(uint32_t data) { return data >> 28; }
constexpr uint32_t PropertyDataIndex(uint32_t data) { return data & 0x0FFFFFFFu; }

class CGridProperty {
 public:
  enum class Kind { Group, Value, Combo, Label, Segment, LineStyle, Arrow, EditDlg, Colour, Font };

  // A group (no value).
  explicit CGridProperty(const QString& name);
  // A value property: an int is a number, a bool a flag, a string a text.
  CGridProperty(const QString& name, const QVariant& value, uint32_t data, int tag = 0);
  virtual ~CGridProperty();
  CGridProperty(const CGridProperty&) = delete;
  CGridProperty& operator=(const CGridProperty&) = delete;

  virtual Kind GetKind() const { return kind_; }
  const QString& GetName() const { return name_; }
  void SetName(const QString& name);
  uint32_t GetData() const { return data_; }
  int GetTag() const { return tag_; }
  const QVariant& GetValue() const { return value_; }
  // Quiet: refused (false) when the property holds a value of another type.
  virtual bool SetValue(const QVariant& value);
  // Numbers: a spin control limited to [lo, hi].
  void EnableSpinControl(int lo, int hi);
  bool HasSpin() const { return spin_; }
  // Texts: false makes the text read-only (options only, for lists).
  void AllowEdit(bool allow) { allowEdit_ = allow; }
  bool IsAllowEdit() const { return allowEdit_; }

  // Options of lists, in order; a text already present is not added again (false).
  bool AddOption(const QString& text);
  int GetOptionCount() const { return int(options_.size()); }
  QString GetOption(int index) const;
  void RemoveAllOptions();

  // Sub-items (groups).
  void AddSubItem(std::unique_ptr<CGridProperty> item);
  void RemoveAllSubItems();
  int GetSubItemsCount() const { return int(children_.size()); }
  CGridProperty* GetSubItem(int index) const;
  CGridProperty* FindSubItemByData(uint32_t data, int tag = -1) const;
  CGridProperty* GetParent() const { return parent_; }
  void Expand(bool expand);
  bool IsExpanded() const;

  // The value's text as the value column shows it.
  virtual QString FormatProperty() const;
  // Draws the value into `rect` (texts; the style properties draw samples).
  virtual void DrawValue(QPainter& painter, const QRect& rect) const;
  // The editor in the value column (null when the value is read-only or not shown).
  QWidget* Editor() const { return editor_; }
  QTreeWidgetItem* Item() const { return item_; }
  CPropertyGrid* Grid() const { return grid_; }

 protected:
  CGridProperty(Kind kind, const QString& name, const QVariant& value, uint32_t data, int tag);
  // The editor of this kind (null: none).
  virtual QWidget* CreateEditor(QWidget* parent);
  // The value into the editor, without its signals.
  virtual void SyncEditor();
  // An edit from the editor: the value takes it and the grid hears of the change.
  void Commit(const QVariant& value);
  // The shown text of the item follows the value.
  void UpdateItemText();
  // The value stored without type check or editor update.
  void StoreValue(const QVariant& value) { value_ = value; }
  std::vector<QString> options_;

 private:
  friend class CPropertyGrid;
  void Attach(CPropertyGrid* grid, QTreeWidgetItem* item);
  void Detach();

  Kind kind_;
  QString name_;
  QVariant value_;
  uint32_t data_ = 0;
  int tag_ = 0;
  bool spin_ = false, allowEdit_ = true;
  int min_ = 0, max_ = 0;
  CGridProperty* parent_ = nullptr;
  std::vector<std::unique_ptr<CGridProperty>> children_;
  CPropertyGrid* grid_ = nullptr;
  QTreeWidgetItem* item_ = nullptr;
  QPointer<QWidget> editor_;
  bool expanded_ = false;
};

// A list of options addressed by index; its value is the chosen option's text.
class CGridComboProperty : public CGridProperty {
 public:
  CGridComboProperty(const QString& name, uint32_t data);
  // An int chooses the option at that index (none there: refused); else as the base.
  bool SetValue(const QVariant& value) override;
  // Index of the option chosen by the last edit (-1: none).
  int GetCurSel() const { return curSel_; }
  // Index of the first option equal to the value text (-1: none).
  int GetValueIndex() const;

 protected:
  CGridComboProperty(Kind kind, const QString& name, const QVariant& value, uint32_t data);
  QWidget* CreateEditor(QWidget* parent) override;
  void SyncEditor() override;
  int curSel_ = -1;
};

// The label items: options with check boxes, each with an item record (key, ticked).
class CGridLabelProperty : public CGridComboProperty {
 public:
  struct ItemRecord {
    int option = 0;
    std::string key;
    bool ticked = false;
  };
  CGridLabelProperty(const QString& name, uint32_t data);
  ~CGridLabelProperty() override;
  // A record for the option added last.
  void AddItem(bool ticked, const std::string& key = {});
  void SetTickedByIndex(int option, bool ticked);
  bool IsTickedByIndex(int option) const;
  void SetTickedByKey(const std::string& key, bool ticked);
  // 1 or 0, -1 when no record has the key.
  int GetTickedByKey(const std::string& key) const;
  bool HasKey(const std::string& key) const;
  const std::vector<ItemRecord>& Records() const { return records_; }
  void ClearRecords() { records_.clear(); }
  // Ticked option texts joined by "; ", or the name of label item 0 when none.
  QString FormatProperty() const override;
  // Every option and record again; the editor follows.
  void Reload();

 protected:
  QWidget* CreateEditor(QWidget* parent) override;
  void SyncEditor() override;

 private:
  friend class LabelEditorHost;
  void OnChecksChanged();
  std::vector<ItemRecord> records_;
};

// A list of values and actions; after a choice it shows the first option again.
class CGridSegmentProperty : public CGridComboProperty {
 public:
  CGridSegmentProperty(const QString& name, uint32_t data);
  // Rebuilds the editor's list from the options.
  void Reload();
};

// Line styles 0..4 drawn as samples.
class CGridLineStyleProperty : public CGridProperty {
 public:
  CGridLineStyleProperty(const QString& name, int value, uint32_t data);
  void DrawValue(QPainter& painter, const QRect& rect) const override;

 protected:
  QWidget* CreateEditor(QWidget* parent) override;
  void SyncEditor() override;
};

// Arrow styles: mode 0 six styles (0..5), mode 1 two (drawn as 1 and 2), mode 2 three (0..2).
class CGridArrowProperty : public CGridProperty {
 public:
  CGridArrowProperty(int mode, const QString& name, int value, uint32_t data);
  int Mode() const { return mode_; }
  // The style a value is drawn with.
  int DrawnStyle(int value) const { return mode_ == 1 ? value + 1 : value; }
  void DrawValue(QPainter& painter, const QRect& rect) const override;

 protected:
  QWidget* CreateEditor(QWidget* parent) override;
  void SyncEditor() override;

 private:
  int mode_;
};

// A read-only text with a button that hands the edit to the grid's owner.
class CGridEditDlgProperty : public CGridProperty {
 public:
  CGridEditDlgProperty(int message, int argument, const QString& name, const QString& value, uint32_t data);
  int Message() const { return message_; }
  int Argument() const { return argument_; }

 protected:
  QWidget* CreateEditor(QWidget* parent) override;
  void SyncEditor() override;

 private:
  int message_, argument_;
};

// A colour with an automatic entry ("ids_default") and the colour dialog.
class CGridColorProperty : public CGridProperty {
 public:
  CGridColorProperty(const QString& name, COLORREF colour, COLORREF automatic, uint32_t data);
  ~CGridColorProperty() override;
  COLORREF GetColor() const { return COLORREF(GetValue().toUInt()); }
  COLORREF GetAutomaticColor() const { return automatic_; }
  // The automatic entry was chosen: readers take the automatic colour.
  bool IsAutomaticChosen() const { return automaticChosen_; }
  // The colour a reader takes.
  COLORREF ChosenColor() const { return automaticChosen_ ? automatic_ : GetColor(); }
  void SetColor(COLORREF colour);
  QString FormatProperty() const override;

 protected:
  QWidget* CreateEditor(QWidget* parent) override;
  void SyncEditor() override;

 private:
  COLORREF automatic_;
  bool automaticChosen_ = false;
};

// A font kept whole as its record; the button opens the font dialog (scalable fonts only).
class CGridFontProperty : public CGridProperty {
 public:
  CGridFontProperty(const QString& name, const LOGFONTW& font, uint32_t data);
  const LOGFONTW& GetFont() const { return font_; }
  // Quiet.
  void SetFont(const LOGFONTW& font);
  // The dialog's choice: face, size, weight and styles into the record, the rest kept; the grid
  // hears of it.
  void ChooseFont(const QFont& font);
  QString FormatProperty() const override;

 protected:
  QWidget* CreateEditor(QWidget* parent) override;
  void SyncEditor() override;

 private:
  LOGFONTW font_;
};

class CPropertyGrid : public QTreeWidget {
 public:
  explicit CPropertyGrid(QWidget* parent = nullptr);
  ~CPropertyGrid() override;

  CGridProperty* AddProperty(std::unique_ptr<CGridProperty> property);
  int GetPropertyCount() const { return int(top_.size()); }
  CGridProperty* GetProperty(int index) const;
  void RemoveAll();
  // The layout after sub-items came or went.
  void AdjustLayout();
  // One repaint after quiet value changes.
  void RedrawAll();
  // Height of an open drop-down list: 400 pixels at 96 DPI.
  static int DropDownHeight();

  // An edit was made through a property's editor.
  virtual void OnPropertyChanged(CGridProperty* property) { (void)property; }
  // A dialog button was clicked (delivered after the click returns).
  virtual void OnEditDialog(CGridProperty* property, int message, int argument) {
    (void)property, (void)message, (void)argument;
  }
  // The editor's object name of a property: "prop_<list>_<index>" and "_<tag>" when tagged.
  static QString EditorName(uint32_t data, int tag);

 private:
  friend class CGridProperty;
  void AttachTree(CGridProperty* property, QTreeWidgetItem* item);
  std::vector<std::unique_ptr<CGridProperty>> top_;
};
