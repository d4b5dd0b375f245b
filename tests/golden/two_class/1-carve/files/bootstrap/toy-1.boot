@relation toy
@attribute x real
@attribute class {a,b}
@data
1,a
3,b
5,a
6,b
15,b
23,a
