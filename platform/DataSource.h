// The link between a dataset and the views bound to it. A view subscribes to a data source
// (callbacks or a TDataLink); the dataset tells every source what happened and the source
// passes it on in the views' terms.
#pragma once

#include <functional>
#include <vector>

#include "platform/DataSet.h"

namespace platform {

// Base for objects that follow a dataset (grids, text views, master-detail links).
class TDataLink {
 public:
  virtual ~TDataLink();
  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const;

  // The dataset opened or closed.
  virtual void ActiveChanged() {}
  // The state changed between browse and edit/insert.
  virtual void EditingChanged() {}
  // Every shown record may have changed.
  virtual void DataSetChanged() {}
  // The cursor moved.
  virtual void DataSetScrolled() {}
  // One field (or, with null, the whole current record) changed.
  virtual void RecordChanged(TField* /*field*/) {}
  // Write pending input into the fields now.
  virtual void UpdateData() {}
  // The dataset is about to leave edit or insert state.
  virtual void CheckBrowseMode() {}

 private:
  friend class TDataSource;
  TDataSource* source_ = nullptr;
};

class TDataSource {
 public:
  TDataSource() = default;
  explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;
  ~TDataSource();

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  // A disabled source passes nothing on.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  TDataSetState State() const { return dataSet_ && enabled_ ? dataSet_->State() : dsInactive; }

  std::function<void(TDataSource&)> OnStateChange;
  // Field given for one field's change, null when the record or the cursor changed.
  std::function<void(TDataSource&, TField*)> OnDataChange;
  std::function<void(TDataSource&)> OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, TField* field);
  void NotifyStateChange();

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState lastState_ = dsInactive;
  std::vector<TDataLink*> links_;
};

}  // namespace platform
