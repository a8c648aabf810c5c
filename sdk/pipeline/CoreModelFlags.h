// Capabilities of the model a pipeline runs for.
#pragma once

#include "sdk/base/DeviceModel.h"
#include "sdk/pipeline/Pipeline.h"

inline bool IsMonoModel(const PipelineCore& pl) { return pl.model && (pl.model->flag & FLAG_MONO); }
inline bool HasIsp(const PipelineCore& pl) { return pl.model && (pl.model->flag & FLAG_ISP); }
