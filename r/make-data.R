# Builds r/vesk/data/all_leukemia.rda from data/all_leukemia.csv.gz: the
# sample annotations and the 300 probe sets of largest variance over all
# 128 samples (an unsupervised filter: the labels play no part in it).
# Usage, from the repository root: Rscript r/make-data.R
full <- read.csv("data/all_leukemia.csv.gz", check.names = FALSE,
                 colClasses = c(sample = "character"))
probes <- full[, -(1:4)]
spread <- vapply(probes, var, numeric(1))
keep <- names(probes)[order(-spread, names(probes))][1:300]
keep <- keep[order(match(keep, names(probes)))]
all_leukemia <- data.frame(
  lineage = factor(full$lineage),
  molecular = factor(full$molecular),
  probes[keep],
  check.names = FALSE
)
rownames(all_leukemia) <- full$sample
save(all_leukemia, file = "r/vesk/data/all_leukemia.rda", compress = "xz")
