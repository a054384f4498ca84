#include "mediasearch/download2.h"

void DownloadIntake(const std::vector<searchlib::TResultRow>& rows) {
    (void)rows; // no download plan yet
}
