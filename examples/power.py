"""The power of the 8-df genotype test at a 2-way model, from replicates.

    python3 examples/power.py TABLE CASES CONTROLS REPLICATES [population|unaffected]

Each replicate is a data set of its own seed on the counter-based generator,
the model at SNPs 10 and 20; the test is Pearson's chi-square of the 2 x 9
table of status by the two SNPs' joint genotype, at level 0.05. The controls
are drawn from the population (as the dialog draws them) or screened, from
P(g | control), as `penetrance describe`'s power takes them.
"""
import sys

import numpy as np
from scipy.stats import chi2_contingency

import tarvex

table, cases, controls, replicates = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
controls_from = sys.argv[5] if len(sys.argv) > 5 else "population"
penetrance = tarvex.penetrance.read(table)
found = 0
for seed in range(1, replicates + 1):
    ds = tarvex.simulate({"cases": cases, "controls": controls, "snps": 50, "generator": "philox", "controls_from": controls_from,
                          "entries": [{"type": "md", "maf": [0.3, 0.3], "positions": [10, 20],
                                       "penetrance": penetrance}]}, seed=seed, truth=False)
    cell = 3 * ds.genotypes[:, 9] + ds.genotypes[:, 19]          # the joint genotype, 0..8
    counts = np.array([np.bincount(cell[ds.status == s], minlength=9) for s in (1, 0)])
    counts = counts[:, counts.sum(axis=0) > 0]                    # a cell no one has tests nothing
    found += chi2_contingency(counts, correction=False)[1] < 0.05
print(f"{found} of {replicates} replicates find the model at level 0.05: power {found / replicates:.2f}")
