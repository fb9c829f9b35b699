/*
 * Joins the record manager's I/O error text with its two numbers.
 */
#include "flat/usNarweConst.h"

namespace flat {

std::string NwdIoErrorText(long long recNo, long long recordsInFile) {
  return std::string(kMsgNwdIoError) + std::to_string(recNo) + "/" + std::to_string(recordsInFile);
}

}  // namespace flat
