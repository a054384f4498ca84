// The download manager's side of the search window: where results handed to the download plan
// go. The download frame fills this in; until then results handed over are not kept.
#pragma once

#include "mediasearch/SearchLib.h"

#include <vector>

// Takes results into the download plan ("下载" hands the checked rows, "加入到下载任务中" the
// selected one).
void DownloadIntake(const std::vector<searchlib::TResultRow>& rows);
