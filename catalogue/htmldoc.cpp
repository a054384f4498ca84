#include "catalogue/http.h"
