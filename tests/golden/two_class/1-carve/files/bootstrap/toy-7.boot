@relation toy
@attribute x real
@attribute class {a,b}
@data
3,b
4,a
6,b
10,a
15,b
19,a
21,b
23,a
36,b
