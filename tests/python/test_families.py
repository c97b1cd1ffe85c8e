"""Families: individuals carry family, father, mother and sex; a child's
genotypes hold an allele of each parent."""
import numpy as np

import tarvex


def test_individuals_of_trios_name_their_family_parents_and_sex():
    ds = tarvex.simulate(dict(families="sibships", children=3, affected=1, cases=40, snps=300), generator="philox")
    people = ds.individuals
    assert list(people["name"][:5]) == ["fam1.father", "fam1.mother", "fam1.child1", "fam1.child2", "fam1.child3"]
    assert list(people["family"][[0, 4, 5]]) == ["fam1", "fam1", "fam2"]
    assert list(people["father"][:3]) == ["0", "0", "fam1.father"] and people["mother"][4] == "fam1.mother"
    roles = np.arange(len(people["name"])) % 5
    assert set(people["sex"][roles == 0]) == {1} and set(people["sex"][roles == 1]) == {2}
    assert set(people["sex"][roles >= 2]) == {1, 2}
    np.testing.assert_array_equal(people["status"][roles < 2], -1)    # parents unknown
    np.testing.assert_array_equal(people["status"][roles == 2], 1)    # the first child affected
    np.testing.assert_array_equal(people["status"][roles > 2], 0)
    g = ds.genotypes.reshape(40, 5, 300).astype(int)
    father, mother = g[:, 0:1, :], g[:, 1:2, :]
    low = (father == 2).astype(int) + (mother == 2).astype(int)     # alleles a parent must pass on
    high = (father > 0).astype(int) + (mother > 0).astype(int)      # alleles it can
    assert ((g[:, 2:, :] >= low) & (g[:, 2:, :] <= high)).all()
