@relation toy
@attribute x real
@attribute class {a,b}
@data
1,a
3,b
6,b
9,b
15,b
19,a
23,a
36,b
