@relation toy
@attribute x real
@attribute class {a,b}
@data
1,a
3,b
4,a
5,a
10,a
15,b
19,a
21,b
23,a
36,b
