// One column of a dataset's current record. A field holds no value of its own: every read and
// write goes through its dataset's GetFieldData/SetFieldData in the field's native form
// (below), and the engine decides which record buffer that is.
//
// Native forms (DataSize() bytes):
//   ftString, ftFixedChar   Size()+1 Windows-1252 bytes, zero-terminated
//   ftWideString            Size()+1 UTF-16LE units, zero-terminated
//   ftSmallint, ftWord      int16, uint16
//   ftBoolean               int16: 0 false, anything else true
//   ftInteger, ftAutoInc    int32
//   ftLargeint              int64
//   ftFloat, ftCurrency     double
//   ftBCD                   int64: the value times 10000
//   ftDate                  int32 day number, 1 = 1 January of year 1 (time-stamp date)
//   ftTime                  int32 milliseconds since midnight
//   ftDateTime              double: milliseconds since 1 January of year 1, 00:00
//   ftBytes                 Size() bytes
//   ftVarBytes              uint16 length, then Size() bytes
//   blob types              none: the value is read and written through CreateBlobStream
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "platform/FieldType.h"
#include "platform/Variant.h"

namespace platform {

class TDataSet;

enum TFieldKind { fkData, fkCalculated };

// A column as the engine describes it when the table opens.
struct TFieldDef {
  AnsiString Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;  // characters for strings, bytes for ftBytes, 0 otherwise
  bool Required = false;
  int FieldNo = 0;  // counted from 1 in table order
};

class TField {
 public:
  TField(TFieldType type, AnsiString name, int size = 0, TFieldKind kind = fkData);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;
  virtual ~TField() = default;

  TDataSet* DataSet() const { return dataSet_; }
  const AnsiString& FieldName() const { return fieldName_; }
  const AnsiString& DisplayName() const { return fieldName_; }
  // Counted from 1 for data fields; 0 until bound, negative for calculated fields.
  int FieldNo() const { return fieldNo_; }
  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return kind_; }
  int Size() const { return size_; }
  // Bytes of the native form; 0 for blob types.
  int DataSize() const;
  // Zero-based position in the dataset's field list.
  int Index() const { return index_; }
  bool IsBlob() const { return IsBlobType(dataType_); }

  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  const AnsiString& DefaultExpression() const { return defaultExpression_; }
  void SetDefaultExpression(AnsiString v) { defaultExpression_ = std::move(v); }
  // Bounds checked on assignment of numbers; both 0 means no bounds.
  double MinValue() const { return minValue_; }
  double MaxValue() const { return maxValue_; }
  void SetMinValue(double v) { minValue_ = v; }
  void SetMaxValue(double v) { maxValue_ = v; }

  // Reading: a null field reads as "", 0, 0.0, false, the null variant.
  bool IsNull() const;
  AnsiString AsString() const;
  std::int64_t AsInteger() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  Variant AsVariant() const;
  // The value as the record was before the current edit.
  Variant OldValue() const;

  // Numbers assigned to integer fields round half to even, as the platform's Round does.
  // Writing: assigning "" to a non-string field, or a null variant, clears the field. Text
  // that does not convert raises EConvertError; a number outside MinValue..MaxValue raises
  // EDatabaseError; a read-only field raises "Field '%s' cannot be modified".
  void SetAsString(std::string_view v);
  void SetAsInteger(std::int64_t v);
  void SetAsFloat(double v);
  void SetAsDateTime(TDateTime v);
  void SetAsBoolean(bool v);
  void SetAsVariant(const Variant& v);
  void Clear();

  // Raw native form, for engines and tools: false when the field is null.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);

  // Offset of a calculated field's flag byte inside the dataset's calculated-fields area.
  int CalcOffset() const { return calcOffset_; }

 private:
  friend class TDataSet;
  std::string ReadBlob() const;
  void WriteBlob(std::string_view bytes);
  void CheckRange(double v) const;
  void SetNumeric(double v, bool integral, std::int64_t iv);

  TDataSet* dataSet_ = nullptr;
  AnsiString fieldName_;
  TFieldType dataType_;
  TFieldKind kind_;
  int size_;
  int fieldNo_ = 0;
  int index_ = -1;
  int calcOffset_ = 0;
  bool required_ = false;
  bool readOnly_ = false;
  AnsiString defaultExpression_;
  double minValue_ = 0;
  double maxValue_ = 0;
};

// Conversions between the native forms of the date and time types and the date-time number.
double DateTimeToNative(TFieldType type, TDateTime t);  // the int32 values are returned as double
TDateTime NativeToDateTime(TFieldType type, double native);

}  // namespace platform
