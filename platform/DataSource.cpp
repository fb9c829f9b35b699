/*
 * Passes a dataset's events on to handlers and attached links. A link registers itself in its
 * source's list, and the source attaches itself to the dataset, which then calls DataEvent. State
 * changes go through NotifyStateChange, which compares against the last state reported, so a
 * repeated state is not announced twice. For each event the source's own handler runs before the
 * links.
 */
#include "platform/DataSource.h"

#include <algorithm>

namespace platform {

TDataLink::~TDataLink() {
  // Virtual calls here reach TDataLink's own empty ActiveChanged, so a derived class hears nothing
  // of this detachment.
  SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  const bool wasActive = Active();
  if (source_) {
    auto& links = source_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  source_ = source;
  if (source_) source_->links_.push_back(this);
  // Moving between two active sources leaves Active unchanged and triggers no call.
  if (Active() != wasActive) ActiveChanged();
}

TDataSet* TDataLink::DataSet() const {
  return source_ ? source_->DataSet() : nullptr;
}

bool TDataLink::Active() const {
  return source_ && source_->State() != dsInactive;
}

TDataSource::~TDataSource() {
  // The owner of the handlers may already be gone; links are told through their own hooks.
  OnStateChange = nullptr;
  OnDataChange = nullptr;
  OnUpdateData = nullptr;
  SetDataSet(nullptr);
  // Cleared directly, so a link that outlives the source does not later reach into its destroyed
  // list.
  for (TDataLink* l : links_) l->source_ = nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) dataSet_->DetachSource(this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->AttachSource(this);
  NotifyStateChange();
}

void TDataSource::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  // State reads dsInactive while disabled, so disabling over an open dataset looks like a close to
  // the links.
  NotifyStateChange();
}

void TDataSource::NotifyStateChange() {
  const TDataSetState now = State();
  if (now == lastState_) return;
  // From dsInactive to dsBrowse this is true; from dsBrowse to dsEdit it is false and links get
  // EditingChanged.
  const bool activeChanged = (now == dsInactive) != (lastState_ == dsInactive);
  lastState_ = now;
  if (OnStateChange) OnStateChange(*this);
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) activeChanged ? l->ActiveChanged() : l->EditingChanged();
}

void TDataSource::DataEvent(TDataEvent event, TField* field) {
  if (!enabled_) return;
  // A copy, because a hook may attach or detach links and so alter links_ during the loop.
  const std::vector<TDataLink*> links = links_;
  switch (event) {
    case deUpdateState:
      NotifyStateChange();
      break;
    case deFieldChange:
    case deRecordChange:
      if (OnDataChange) OnDataChange(*this, event == deFieldChange ? field : nullptr);
      for (TDataLink* l : links) l->RecordChanged(event == deFieldChange ? field : nullptr);
      break;
    case deDataSetChange:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      for (TDataLink* l : links) l->DataSetChanged();
      break;
    case deDataSetScroll:
      if (OnDataChange) OnDataChange(*this, nullptr);
      for (TDataLink* l : links) l->DataSetScrolled();
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      for (TDataLink* l : links) l->UpdateData();
      break;
    case deCheckBrowseMode:
      for (TDataLink* l : links) l->CheckBrowseMode();
      break;
  }
}

}  // namespace platform
